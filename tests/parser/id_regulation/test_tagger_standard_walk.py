"""The standard (BAB/Pasal) walk and its element classifier."""

from __future__ import annotations

import copy
import re

import pytest

from vorn_tavrine.parser.id_regulation import element_classifier as ec
from vorn_tavrine.parser.id_regulation.document_tagger import tag_elements
from vorn_tavrine.parser.id_regulation.models import RODevizizozaVizezoMetadata
from vorn_tavrine.parser.id_regulation.states import AmendmentState, AnnexState, ExplanationState, HierarchyContext
from vorn_tavrine.utils.id_regulation_constants import STRUCTURAL_METADATA_KEYS
from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R

PLAIN = ["PERATURAN PEMERINTAH", "NOMOR 1 TAHUN 2020", "BAB I", "KETENTUAN UMUM", "- 2 -", "Pasal 1", "(1) Isi.",
         "Bagian Kesatu", "Umum", "Pasal 2", "Isi dua.", "Ditetapkan di Jakarta", "pada tanggal 1 Mei 2020",
         "PENJELASAN", "I. UMUM", "II. PASAL DEMI PASAL", "Pasal 1", "Cukup jelas.", "LAMPIRAN II", "Tabel"]


def _elements(lines):
    return [{"text": t, "structure": "paragraph", "metadata": {"page_number": i}} for i, t in enumerate(lines)]


def test_walk_of_a_plain_regulation() -> None:
    elements = _elements(PLAIN)
    before = copy.deepcopy(elements)
    out = tag_elements(elements, RODevizizozaVizezoMetadata(title="T", year=2020))
    assert elements == before and len(out) == len(elements)
    tags = [o["metadata"]["regulation_structure"] for o in out]
    assert tags == [R.FRONT_MATTER, R.FRONT_MATTER, R.CHAPTER_HEADER, R.CHAPTER_TITLE, R.UNKNOWN, R.ARTICLE_HEADER,
                    R.BODY, R.PART_HEADER, R.PART_TITLE, R.ARTICLE_HEADER, R.BODY, R.ENACTMENT_TAIL, R.ENACTMENT_TAIL,
                    R.EXPLANATION, R.EXPLANATION, R.EXPLANATION, R.EXPLANATION_ARTICLE_HEADER, R.EXPLANATION_BODY,
                    R.ANNEX_HEADER, R.ANNEX]
    body = out[10]["metadata"]
    assert (body["regulation_chapter_number"], body["regulation_chapter_title"], body["regulation_part_number"],
            body["regulation_part_title"], body["regulation_article_number"]) == ("1", "KETENTUAN UMUM", "1", "Umum", "2")
    assert list(body)[:2] == ["page_number", "regulation_structure"]
    assert list(body)[2:25] == list(STRUCTURAL_METADATA_KEYS) and list(body)[25] == "regulation_title"
    assert out[4]["metadata"]["regulation_structure"] is R.UNKNOWN and list(out[4]["metadata"])[-1] == "regulation_structure"
    assert out[19]["metadata"]["regulation_annex_number"] == "II" and out[17]["metadata"]["regulation_article_number"] == "1"
    assert all(o["structure"] == "paragraph" for o in out)


def test_walk_of_an_amending_regulation() -> None:
    lines = ["PERATURAN MENTERI", "Pasal I", "1. Ketentuan Pasal 5 diubah sehingga berbunyi:", "Pasal 5", "(1) Isi.",
             "BAB III", "2. Di antara Pasal 6 dan Pasal 7 disisipkan 1 (satu) pasal, yakni Pasal 6A", "Pasal II",
             "Peraturan ini mulai berlaku.", "Ditetapkan di Jakarta"]
    out = tag_elements(_elements(lines), RODevizizozaVizezoMetadata(is_amendment=True))
    md = [o["metadata"] for o in out]
    assert [m["regulation_structure"] for m in md] == [
        R.FRONT_MATTER, R.ARTICLE_HEADER, R.AMENDMENT_ITEM_DIRECTIVE, R.AMENDMENT_TARGET_ARTICLE_HEADER, R.BODY,
        R.AMENDMENT_GROUP_HEADER, R.AMENDMENT_ITEM_DIRECTIVE, R.ARTICLE_HEADER, R.BODY, R.ENACTMENT_TAIL]
    assert (md[2]["regulation_amendment_item_number"], md[2]["regulation_amendment_operation"],
            md[2]["regulation_amendment_target"], md[2]["regulation_article_number"]) == (1, "update", "5", "I")
    assert md[5]["regulation_amendment_group_level"] == "chapter" and md[5]["regulation_chapter_number"] is None
    assert (md[6]["regulation_amendment_operation"], md[6]["regulation_amendment_target"]) == ("insert", "6A")
    assert md[8]["regulation_amendment_operation"] is None and md[8]["regulation_article_number"] == "II"


def test_leading_annex_and_classifier_rules() -> None:
    out = tag_elements(_elements(["- 1 -", "x", "SALINAN LAMPIRAN II", "isi"]), RODevizizozaVizezoMetadata())
    assert [o["metadata"]["regulation_structure"] for o in out] == [R.UNKNOWN, R.FRONT_MATTER, R.ANNEX_HEADER, R.ANNEX]
    late = tag_elements(_elements(["a", "b", "LAMPIRAN I"]), RODevizizozaVizezoMetadata())
    assert late[2]["metadata"]["regulation_structure"] is R.FRONT_MATTER
    h = HierarchyContext(collecting_chapter_title=True)
    args = (AmendmentState(), False, ExplanationState(), False, AnnexState())
    assert ec.classify_element("-", h, *args) == (R.FRONT_MATTER, False) and h.collecting_chapter_title
    assert ec.classify_element("Ketentuan umum", h, *args) == (R.FRONT_MATTER, False) and not h.collecting_chapter_title
    assert ec.classify_element("BAB III", HierarchyContext(), AmendmentState(), False, ExplanationState(), True,
                               AnnexState()) == (R.ENACTMENT_TAIL, True)
    amend = AmendmentState()
    assert ec.classify_element("Ditetapkan di Jakarta", HierarchyContext(), amend, True, ExplanationState(), False,
                               AnnexState()) == (R.FRONT_MATTER, False)
    assert tag_elements([], RODevizizozaVizezoMetadata()) == []


def _general_walk(elements, record):
    """The walk through the Python state records and the named steps (a host's wrapper of the classifier)."""
    from unittest import mock

    from vorn_tavrine.parser.id_regulation import document_tagger as dt

    original = dt.classify_element
    with mock.patch.object(dt, "classify_element", lambda *args: original(*args)):
        return dt.tag_elements(elements, record)


WALKS = pytest.mark.parametrize("walk", [tag_elements, _general_walk], ids=["standard walk", "general walk"])

# A gazette cover line above the title, and prose in the preamble that begins "ditetapkan di".
EARLY_CLOSING = ["LEMBARAN NEGARA REPUBLIK INDONESIA", "UNDANG-UNDANG REPUBLIK INDONESIA", "NOMOR 13 TAHUN 2003",
                 "Menimbang : a. bahwa pembangunan nasional", "ditetapkan di dalam Pola Umum Pembangunan;", "BAB I",
                 "KETENTUAN UMUM", "Pasal 1", "Isi.", "Pasal 2", "Isi.", "Agar setiap orang mengetahuinya,",
                 "Disahkan di Jakarta", "LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2003 NOMOR 39"]
# A budget amendment whose body is plain articles.
PLAIN_AMENDMENT = ["UNDANG-UNDANG", "TENTANG PERUBAHAN ATAS UNDANG-UNDANG NOMOR 1 TAHUN 1996 TENTANG ANGGARAN",
                   "Pasal 1", "Isi.", "Pasal 2", "Isi dua.", "Agar setiap orang mengetahuinya,", "Disahkan di Jakarta"]
# Headings of older laws, written with a full stop.
STOPPED_HEADINGS = ["UNDANG-UNDANG", "Pasal 1.", "Isi.", "Pasal 2.\n(1) Isi.", "Pasal 3. Undang-undang ini",
                    "Ditetapkan di Jakarta"]


def _roles(out):
    return [o["metadata"]["regulation_structure"] for o in out]


@WALKS
def test_closing_lines_before_the_body_open_no_tail(walk) -> None:
    out = walk(_elements(EARLY_CLOSING), RODevizizozaVizezoMetadata())
    assert _roles(out) == [R.FRONT_MATTER] * 5 + [R.CHAPTER_HEADER, R.CHAPTER_TITLE, R.ARTICLE_HEADER, R.BODY,
                                                   R.ARTICLE_HEADER, R.BODY] + [R.ENACTMENT_TAIL] * 3


@WALKS
def test_an_amendment_in_plain_articles_closes_after_them(walk) -> None:
    out = walk(_elements(PLAIN_AMENDMENT), RODevizizozaVizezoMetadata(is_amendment=True))
    assert _roles(out) == [R.FRONT_MATTER, R.FRONT_MATTER, R.ARTICLE_HEADER, R.BODY, R.ARTICLE_HEADER, R.BODY,
                           R.ENACTMENT_TAIL, R.ENACTMENT_TAIL]
    assert [o["metadata"]["regulation_article_number"] for o in out[2:6]] == ["1", "1", "2", "2"]


@WALKS
def test_headings_written_with_a_full_stop(walk) -> None:
    out = walk(_elements(STOPPED_HEADINGS), RODevizizozaVizezoMetadata())
    assert _roles(out) == [R.FRONT_MATTER, R.ARTICLE_HEADER, R.BODY, R.ARTICLE_HEADER, R.BODY, R.ENACTMENT_TAIL]
    assert [o["metadata"]["regulation_article_number"] for o in out[1:5]] == ["1", "1", "2", "2"]


# References that a line break put at the start of an element: after text that breaks off, or going back.
WRAPPED_REFERENCES = ["Pasal 1", "(1) Isi yang dimaksud dalam Penjelasan", "Pasal 2 Undang-undang Nomor 5 Tahun 1974.",
                      "Pasal 2", "Isi.", "Pasal 3", "sebagaimana dimaksud dalam", "Pasal 2.", "Pasal 4", "Isi.",
                      "Pasal 2 Undang-undang ini berlaku.", "BAB II", "Pasal 1A", "Isi,", "Pasal 5", "Isi."]


@WALKS
def test_a_wrapped_reference_opens_no_article(walk) -> None:
    out = walk(_elements(WRAPPED_REFERENCES), RODevizizozaVizezoMetadata())
    assert _roles(out) == [R.ARTICLE_HEADER, R.BODY, R.BODY, R.ARTICLE_HEADER, R.BODY, R.ARTICLE_HEADER, R.BODY,
                           R.BODY, R.ARTICLE_HEADER, R.BODY, R.BODY, R.CHAPTER_HEADER, R.ARTICLE_HEADER, R.BODY,
                           R.BODY, R.BODY]
    assert [o["metadata"]["regulation_article_number"] for o in out][:11] == [
        "1", "1", "1", "2", "2", "3", "3", "3", "4", "4", "4"]


# A text layer that joins lines: chapter and part headings and the closing formula follow the end of a sentence
# inside an element; the heading of article 4 is garbled "Pasal 4.." above its first clause.
JOINED = ["UNDANG-UNDANG NOMOR 7 TAHUN 1996", "Menetapkan : UNDANG-UNDANG TENTANG PANGAN.   BAB I  KETENTUAN UMUM",
          "Pasal 3  Isi yang wajar.   BAB II  KEAMANAN PANGAN   Bagian Pertama  Sanitasi Pangan   Pasal 4..  (1) Isi.",
          "Pasal 5  Isi dengan Peraturan Pemerintah.   Bagian Kedua  Bahan Tambahan   Pasal 6  Isi.",
          "Pasal 7  Isi mulai berlaku.    Agar   setiap orang dapat mengetahuinya, memerintahkan pengundangan."]


@WALKS
def test_headings_and_the_closing_formula_inside_joined_lines(walk) -> None:
    from vorn_tavrine.parser.id_regulation.parser_utils import presplit_at_article_boundaries

    out = walk(presplit_at_article_boundaries(_elements(JOINED)), RODevizizozaVizezoMetadata())
    assert [(o["metadata"]["regulation_structure"], o["text"].split("  ")[0]) for o in out] == [
        (R.FRONT_MATTER, "UNDANG-UNDANG NOMOR 7 TAHUN 1996"), (R.FRONT_MATTER, "Menetapkan : UNDANG-UNDANG TENTANG PANGAN."),
        (R.CHAPTER_HEADER, "BAB I"), (R.ARTICLE_HEADER, "Pasal 3"), (R.CHAPTER_HEADER, "BAB II"),
        (R.PART_HEADER, "Bagian Pertama"), (R.ARTICLE_HEADER, "Pasal 4.."), (R.ARTICLE_HEADER, "Pasal 5"),
        (R.PART_HEADER, "Bagian Kedua"), (R.ARTICLE_HEADER, "Pasal 6"), (R.ARTICLE_HEADER, "Pasal 7"),
        (R.ENACTMENT_TAIL, "Agar")]
    meta = [o["metadata"] for o in out]
    assert [(m["regulation_chapter_number"], m["regulation_chapter_title"], m["regulation_part_title"],
             m["regulation_article_number"]) for m in meta[6:10]] == [
        ("2", "KEAMANAN PANGAN", "Sanitasi Pangan", "4"), ("2", "KEAMANAN PANGAN", "Sanitasi Pangan", "5"),
        ("2", "KEAMANAN PANGAN", "Bahan Tambahan", None), ("2", "KEAMANAN PANGAN", "Bahan Tambahan", "6")]


# The older closing formula "Agar supaya setiap orang dapat mengetahuinya", on its own line or joined to the
# last article of an amending law in roman articles.
OLD_CLOSING = [
    ["UNDANG-UNDANG NOMOR 6 TAHUN 1962", "Pasal 1", "Isi.", "Pasal 2", "Undang-undang ini mulai berlaku.",
     "Agar supaya setiap orang dapat mengetahuinya, memerintahkan pengundangan.", "Disahkan di Jakarta"],
    ["UNDANG-UNDANG NOMOR 4 TAHUN 1976", "Pasal I", "Mengubah Pasal 3.", "Pasal II",
     "Undang-undang ini mulai berlaku pada tanggal diundangkan.  Agar supaya setiap orang dapat mengetahuinya, "
     "memerintahkan pengundangan.", "Disahkan di Jakarta"],
]


@WALKS
@pytest.mark.parametrize("lines", OLD_CLOSING, ids=["own line", "joined, roman articles"])
def test_the_older_closing_formula_opens_the_closing_block(walk, lines) -> None:
    from vorn_tavrine.parser.id_regulation.parser_utils import presplit_at_article_boundaries

    amending = "Pasal I" in lines
    out = walk(presplit_at_article_boundaries(_elements(lines)), RODevizizozaVizezoMetadata(is_amendment=amending))
    assert [(o["metadata"]["regulation_structure"], o["text"].strip()[:11]) for o in out][-4:] == [
        (R.ARTICLE_HEADER, "Pasal II" if amending else "Pasal 2"), (R.BODY, "Undang-unda"),
        (R.ENACTMENT_TAIL, "Agar supaya"), (R.ENACTMENT_TAIL, "Disahkan di")]


@WALKS
@pytest.mark.parametrize("heading", ["PENJELASAN", "P E N J E L A S A N", "P  E N J E L A S A N\nATAS"])
def test_a_letter_spaced_explanation_heading_opens_the_explanation(walk, heading) -> None:
    lines = ["Pasal 1", "Isi.", "Agar setiap orang mengetahuinya,", "Disahkan di Jakarta", heading, "ATAS",
             "I. UMUM", "Isi umum.", "II. PASAL DEMI PASAL", "Pasal 1", "Cukup jelas."]
    out = walk(_elements(lines), RODevizizozaVizezoMetadata())
    roles = _roles(out)
    assert roles[:4] == [R.ARTICLE_HEADER, R.BODY, R.ENACTMENT_TAIL, R.ENACTMENT_TAIL]
    assert R.ENACTMENT_TAIL not in roles[4:] and roles[-2:] == [R.EXPLANATION_ARTICLE_HEADER, R.EXPLANATION_BODY]


# Lines that open like a heading or the closing formula and are text: an article that opens like the closing
# formula, references at a line start after a line that ends inside a sentence, a chapter that goes back and a
# part after a line that breaks off.
TEXT_LIKE_HEADINGS = [
    ("Pasal 81", "Agar setiap orang mengetahuinya, Peraturan Perundang-undangan harus diundangkan dalam:",
     "a. Lembaran Negara;", "Pasal 82", "Agar setiap orang mengetahuinya,", "Peraturan Daerah diundangkan.",
     "Pasal 83", "Isi."),
    ("Pasal 4", "Ketentuan Indische Comptabiliteitswet sebagaimana telah diubah,",
     "terakhir dengan Undang-undang Nomor 9 Tahun 1968 tentang Perubahan",
     "Pasal 7 Indische Comptabiliteitswet (Lembaran Negara Tahun 1968", "Nomor 53) tidak berlaku.", "Pasal 5",
     "Undang-undang ini mulai berlaku."),
    ("BAB II", "PIDANA", "Pasal 2", "Ketentuan dalam Kitab Undang-Undang Hukum Pidana BUKU KEDUA", "BAB I.",
     "berlaku juga.", "Pasal 3", "Pidana sebagaimana dimaksud dalam",
     "Bagian Ketiga Pasal 36 sampai dengan Pasal 56 Kitab Undang-Undang", "berlaku.", "Pasal 4", "Isi."),
]


@WALKS
@pytest.mark.parametrize("lines", TEXT_LIKE_HEADINGS, ids=["closing formula", "article reference", "chapter"])
def test_text_that_opens_like_a_heading_stays_in_its_article(walk, lines) -> None:
    head = ["UNDANG-UNDANG", "MEMUTUSKAN:", "Menetapkan : UNDANG-UNDANG TENTANG UJI."]
    tail = ["Agar setiap orang mengetahuinya, memerintahkan pengundangan.", "Disahkan di Jakarta"]
    out = walk(_elements(head + list(lines) + tail), RODevizizozaVizezoMetadata())
    body = out[len(head):len(head) + len(lines)]
    headings = [o["text"] for o in body if o["metadata"]["regulation_structure"] is not R.BODY
                and o["metadata"]["regulation_structure"] is not R.CHAPTER_TITLE]
    assert headings == [t for t in lines if re.fullmatch(r"Pasal \d+|BAB [IVX]+", t)]
    # every line of text carries the article it stands in, and the closing follows the last article
    assert [o["metadata"]["regulation_article_number"] for o in body][-1] == lines[-2].split()[1]
    assert _roles(out)[-2:] == [R.ENACTMENT_TAIL, R.ENACTMENT_TAIL] and R.ENACTMENT_TAIL not in _roles(body)


@WALKS
def test_a_reference_in_the_preamble_opens_no_article(walk) -> None:
    lines = ["UNDANG-UNDANG", "Mengingat : 1. Undang-undang Nomor 9 Tahun 1968 tentang Perubahan", "Pasal 7",
             "Indische Comptabiliteitswet (Lembaran Negara Tahun 1968 Nomor 53);", "MEMUTUSKAN:", "Pasal 1", "Isi."]
    assert _roles(walk(_elements(lines), RODevizizozaVizezoMetadata())) == [R.FRONT_MATTER] * 5 + [
        R.ARTICLE_HEADER, R.BODY]


@WALKS
def test_a_book_starts_the_chapters_again(walk) -> None:
    lines = ["BAB IX", "PENUTUP", "Pasal 9", "Isi.", "BUKU KEDUA", "TINDAK PIDANA", "BAB I", "KEAMANAN", "Pasal 10",
             "Isi."]
    out = walk(_elements(lines), RODevizizozaVizezoMetadata())
    assert _roles(out)[6] is R.CHAPTER_HEADER and out[8]["metadata"]["regulation_chapter_number"] == "1"


@WALKS
def test_an_item_number_alone_on_its_line_opens_the_item(walk) -> None:
    lines = ["UNDANG-UNDANG", "Pasal I", "22. Ketentuan Pasal 44 diubah sehingga berbunyi sebagai berikut:",
             "Pasal 44", "Isi.", "23.", "Diantara Pasal 45 dan Pasal 46 disisipkan 1 (satu) pasal, yakni Pasal 45A",
             "Pasal 45A", "Isi.", "24.", "Pasal 46 tetap."]
    md = [o["metadata"] for o in walk(_elements(lines), RODevizizozaVizezoMetadata(is_amendment=True))]
    assert (md[6]["regulation_structure"], md[6]["regulation_amendment_item_number"],
            md[6]["regulation_amendment_operation"], md[6]["regulation_amendment_target"]) == (
        R.AMENDMENT_ITEM_DIRECTIVE, 23, "insert", "45A")
    assert md[7]["regulation_amendment_item_number"] == 23
    assert (md[10]["regulation_structure"], md[10]["regulation_amendment_item_number"]) == (
        R.AMENDMENT_ITEM_SKIPPED, 24)
