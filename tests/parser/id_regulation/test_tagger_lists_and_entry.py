"""The flat-list walks (decisions, presidential instructions, circular letters),
list-shape retagging, the marker-run search and the parser entry."""

from __future__ import annotations

import copy
from unittest import mock

import pytest

from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.id_regulation import document_tagger as dt
from vorn_tavrine.parser.id_regulation import id_regulation_parser as ip
from vorn_tavrine.parser.id_regulation import parser_utils as pu
from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo
from vorn_tavrine.parser.id_regulation.models import LegislationType as LT
from vorn_tavrine.parser.id_regulation.models import RODevizizozaVizezoMetadata
from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R


def _els(lines):
    return [{"text": t, "structure": "paragraph", "metadata": {}} for t in lines]


def _tags(out, key=None):
    return [(o["metadata"]["regulation_structure"], o["metadata"][key]) if key else o["metadata"]["regulation_structure"]
            for o in out]


def test_decision_walk() -> None:
    lines = ["KEPUTUSAN", "KESATU", "MEMUTUSKAN:", "KESATU : Menetapkan", "isi", "KEDUA:\nlanjut", "satu",
             "Ditetapkan di Jakarta", "LAMPIRAN II", "KETIGA"]
    out = dt.tag_decision_elements(_els(lines), RODevizizozaVizezoMetadata())
    assert _tags(out, "regulation_decision_clause_number") == [
        (R.FRONT_MATTER, None), (R.FRONT_MATTER, None), (R.FRONT_MATTER, None), (R.DECISION_CLAUSE_HEADER, "1"),
        (R.BODY, "1"), (R.DECISION_CLAUSE_HEADER, "2"), (R.DECISION_CLAUSE_HEADER, "1"), (R.ENACTMENT_TAIL, None),
        (R.ANNEX_HEADER, None), (R.ANNEX, None)]
    assert out[9]["metadata"]["regulation_annex_number"] == "II" and out[3]["metadata"]["regulation_article_number"] is None
    opened = dt.tag_decision_elements(_els(["a", "KESATU", "b"]), RODevizizozaVizezoMetadata(), opens_at=1)
    assert _tags(opened) == [R.FRONT_MATTER, R.DECISION_CLAUSE_HEADER, R.BODY]


def test_instruction_walk() -> None:
    lines = ["Dengan ini menginstruksikan :", "Kepada: 1. Menteri", "UNTUK\nKESATU: melaksanakan", "isi", "UNTUK: KEDUA",
             "KEDUA", "MEMUTUSKAN:", "Dikeluarkan di Jakarta"]
    out = dt.tag_instruction_elements(_els(lines), RODevizizozaVizezoMetadata())
    assert _tags(out, "regulation_instruction_number") == [
        (R.FRONT_MATTER, None), (R.FRONT_MATTER, None), (R.INSTRUCTION_HEADER, "1"), (R.BODY, "1"), (R.BODY, "1"),
        (R.INSTRUCTION_HEADER, "2"), (R.BODY, "2"), (R.ENACTMENT_TAIL, None)]
    closed = dt.tag_instruction_elements(_els(["menginstruksikan: Kepada", "KESATU"]), RODevizizozaVizezoMetadata())
    assert _tags(closed) == [R.FRONT_MATTER, R.FRONT_MATTER]


def test_memorandum_walk_and_inline_presplit() -> None:
    lines = ["Yth.", "1. Para Gubernur", "SURAT EDARAN MENTERI\nNOMOR 5 TAHUN 2020", "1. Latar belakang", "a. satu",
             "b) dua; dan c) tiga", "07. Tujuh", "2. Balik", "A. besar", "4.", "Demikian disampaikan", "4. lagi",
             "LAMPIRAN I", "isi"]
    out = dt.tag_official_memorandum_elements(_els(lines), RODevizizozaVizezoMetadata())
    assert [o["text"] for o in out][5:7] == ["b) dua; dan", "c) tiga"]
    assert _tags(out, "regulation_point_number") == [
        (R.FRONT_MATTER, None), (R.FRONT_MATTER, None), (R.FRONT_MATTER, None), (R.POINT_HEADER, "1"),
        (R.POINT_HEADER, "1"), (R.POINT_HEADER, "1"), (R.POINT_HEADER, "1"), (R.POINT_HEADER, "7"), (R.BODY, "7"),
        (R.BODY, "7"), (R.BODY, "7"), (R.ENACTMENT_TAIL, None), (R.ENACTMENT_TAIL, None), (R.ANNEX_HEADER, None),
        (R.ANNEX, None)]
    split = pu.presplit_official_memorandum_inline_sub_points(
        [{"text": "x; atau b) y; DAN C. z"}, {"text": "a dan b. c"}, {"text": "p;dan\n2) q"}, {"text": "r; dan 2. s"}])
    assert [e["text"] for e in split] == ["x; atau", "b) y; DAN", "C. z", "a dan b. c", "p;dan", "2) q", "r; dan 2. s"]


@pytest.mark.parametrize(
    ("walk", "annexed"),
    [(dt.tag_decision_elements, True), (dt.tag_instruction_elements, True),
     (dt.tag_official_memorandum_elements, True), (dt.tag_elements, False)],
)
def test_annex_heading_after_the_closing_block(walk, annexed) -> None:
    # Nothing numbered yet and past the first two elements: the list walks open
    # the annex because the closing block was reached; the chapter/article walk
    # waits for an article.
    out = walk(_els(["KEPUTUSAN", "x", "y", "Ditetapkan di Jakarta", "LAMPIRAN II", "isi"]), RODevizizozaVizezoMetadata())
    expected = [R.ANNEX_HEADER, R.ANNEX] if annexed else [R.ENACTMENT_TAIL, R.ENACTMENT_TAIL]
    assert _tags(out)[3:] == [R.ENACTMENT_TAIL, *expected]
    assert _tags(out, "regulation_annex_number")[4][1] == ("II" if annexed else None)


@pytest.mark.parametrize(
    ("markers", "expected"),
    [([None, None, None, None, None, 1, None, 2, None, 3], 5), ([1, 2], None), ([1, 2, 4], 0), ([1, 3, 5], 0),
     ([1, 2, 5], None), ([1, 1, 2, 3], 0), ([1, 2, 3, 1, 2, 3, 4], 3), ([1, 2, 3, 1, 2, 3], 0), ([1, 2, 3, 2], 0),
     ([2, 3, 4, 5], None), ([1, 2, 1, 2, 3, 3, 4], 2), ([], None)],
)
def test_find_longest_marker_run(markers, expected) -> None:
    texts = [f"{m}. butir" if m else "teks" for m in markers]
    assert pu.find_longest_marker_run(texts, pu.read_point_marker) == expected


def test_marker_run_window() -> None:
    texts = ["Kepada Yth.:", "1. a", "2. b", "3. c", "4. d", "5. e", "isi", "1. x", "2. y", "3. z", "Tembusan:", "1. p",
             "2. q", "3. r", "4. s"]
    assert pu.find_longest_marker_run(texts, pu.read_point_marker) == 7
    assert pu.find_longest_marker_run(["Tembusan:", "1. a", "2. b", "3. c"], pu.read_point_marker) is None
    assert pu.find_longest_marker_run(["Mengingat :", "isi", "1. a", "2. b", "3. c"], pu.read_point_marker) == 2
    assert pu.read_ordinal_marker("UNTUK KETIGA: x") == 3 and pu.read_ordinal_marker("3. x") is None
    assert list(pu.PREFERRED_MARKER_KIND.items()) == [(LT.KEP, "ordinal"), (LT.INPRES, "ordinal"), (LT.SE, "point")]


def test_retagging_prefers_the_type_shape() -> None:
    lines = ["INSTRUKSI", "KESATU: a", "1. x", "2. y", "3. z", "4. w", "KEDUA: b", "KETIGA: c"]
    elements = _els(lines)
    first = dt.tag_instruction_elements(elements, RODevizizozaVizezoMetadata(legislation_type=LT.INPRES))
    assert pu.count_structural_anchors(first) == 0
    inpres = dt.retag_without_declaration(elements, RODevizizozaVizezoMetadata(legislation_type=LT.INPRES), first)
    assert _tags(inpres).count(R.INSTRUCTION_HEADER) == 3
    plain = dt.retag_without_declaration(elements, RODevizizozaVizezoMetadata(legislation_type="PP"), first)
    assert _tags(plain).count(R.POINT_HEADER) == 4
    nothing = _els(["a", "b"])
    tagged = dt.tag_elements(nothing, RODevizizozaVizezoMetadata())
    assert dt.retag_without_declaration(nothing, RODevizizozaVizezoMetadata(), tagged) is tagged


@pytest.mark.parametrize(("lines", "articles"), [
    # a decree that writes its decision in articles
    (["KEPUTUSAN KEPALA BADAN\nNOMOR : 14/Ka-BAPETEN/VI-99", "Menimbang : a. bahwa", "M E M U T U S K A N:",
      "Menetapkan : KETENTUAN KESELAMATAN.", "BAB I", "KETENTUAN UMUM", "Pasal 1", "Isi satu.", "Pasal 2",
      "(1) Isi dua.", "Ditetapkan di Jakarta"], ["1", "2"]),
    # a decree in ordinal clauses keeps them
    (["KEPUTUSAN KEPALA BADAN\nNOMOR : 10/Ka-BAPETEN/VI-99", "MEMUTUSKAN:", "KESATU : Menetapkan", "lihat",
      "Pasal 3 berlaku", "Ditetapkan di Jakarta"], []),
])
def test_a_decree_written_in_articles_gets_them(lines: list[str], articles: list[str]) -> None:
    out = RODevizizozaVizezo().parse(_els(lines))
    assert out[0]["metadata"]["regulation_legislation_type"] == LT.KEP
    assert [o["metadata"]["regulation_article_number"] for o in out
            if o["metadata"]["regulation_structure"] == R.ARTICLE_HEADER] == articles
    assert (R.DECISION_CLAUSE_HEADER in _tags(out)) is not bool(articles)


def test_parser_entry() -> None:
    parser = RODevizizozaVizezo()
    assert isinstance(parser, BaseParser)
    assert parser.parse([]) == [] and parser.parse(None) == []
    elements = [{"text": "PERATURAN PEMERINTAH\nNOMOR 5 TAHUN 2020", "structure": "paragraph",
                 "metadata": {"source": "/x/PP.5.pdf"}},
                {"text": "- 2 -"}, {"text": None}, {"text": "Pasal 1\n(1) Isi\nPasal 2\nIsi dua"}]
    before = copy.deepcopy(elements)
    with mock.patch.object(ip, "extract_regulation_metadata", wraps=ip.extract_regulation_metadata) as extract:
        out = parser.parse(elements, anything=1)
    assert elements == before
    text, path = extract.call_args.args
    assert text == "PERATURAN PEMERINTAH\nNOMOR 5 TAHUN 2020\n\nPasal 1\n(1) Isi\nPasal 2\nIsi dua" and str(path) == "/x/PP.5.pdf"
    assert _tags(out) == [R.FRONT_MATTER, R.UNKNOWN, R.FRONT_MATTER, R.ARTICLE_HEADER, R.ARTICLE_HEADER]
    assert out[0]["metadata"]["regulation_id"] == "PP 5/2020" and out[4]["metadata"]["regulation_article_number"] == "2"
    assert out[0]["structure"] == "paragraph"
    untitled = parser.parse([{"text": "x"}])
    assert untitled[0]["metadata"]["regulation_title"] == "UNKNOWN"
    import vorn_tavrine.parser.id_regulation as package
    assert package.__all__ == ["RegulationStructure"]
