"""The regulation parser and chunker on laws given one element per line, with a
standard header and closing around the body: article headings as old laws, amending
laws and text layers print them."""

from __future__ import annotations

import logging

import pytest

from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo


def _law(subject: str, body: list[str]) -> list[dict]:
    lines = ["UNDANG-UNDANG REPUBLIK INDONESIA", "NOMOR 5 TAHUN 1975", f"TENTANG {subject}",
             "DENGAN RAHMAT TUHAN YANG MAHA ESA", "PRESIDEN REPUBLIK INDONESIA,",
             "Menimbang : bahwa perlu diadakan pengaturan;", "Mengingat : 1. Pasal 5 ayat (1) Undang-Undang Dasar 1945;",
             "Dengan persetujuan DEWAN PERWAKILAN RAKYAT REPUBLIK INDONESIA", "MEMUTUSKAN:",
             f"Menetapkan : UNDANG-UNDANG TENTANG {subject}.", *body,
             "Agar setiap orang mengetahuinya, memerintahkan pengundangan Undang-Undang ini dengan penempatannya dalam "
             "Lembaran Negara Republik Indonesia.", "Disahkan di Jakarta", "pada tanggal 24 November 1975",
             "PRESIDEN REPUBLIK INDONESIA,", "SOEHARTO"]
    return [{"text": t, "structure": "paragraph", "metadata": {"page_number": 1, "source": "uu.pdf", "source_type": "pdf",
                                                                "loaded_datetime": "2024-01-01 00:00:00"}}
            for t in lines]


def _road(subject: str, body: list[str]) -> tuple[list[dict], list[dict]]:
    tagged = RODevizizozaVizezo().parse(_law(subject, body))
    return tagged, IDRegulationChunker().chunk(tagged, file_id="uu.pdf")


def _articles(chunks: list[dict]) -> list[dict]:
    return [c for c in chunks if c["metadata"]["section_type"] in ("body", "closing")
            and c["metadata"]["article"] is not None]


def _runs(chunks: list[dict]) -> list[str]:
    numbers = [c["metadata"]["article"] for c in _articles(chunks)]
    return [a for i, a in enumerate(numbers) if i == 0 or numbers[i - 1] != a]


@pytest.mark.parametrize("body", [
    # the loader joins an old law's heading "Pasal N." and the article's text
    ["Pasal 1.  (1) Setiap orang wajib mendaftar.", "(2) Pendaftaran diatur oleh Menteri.",
     "Pasal 2.   Undang-undang ini mulai berlaku pada tanggal diundangkan."],
    # a text layer writes "Pasal 11 ."
    ["Pasal 1 .", "(1) Setiap orang wajib mendaftar.", "(2) Pendaftaran diatur oleh Menteri.",
     "Pasal 2 .  Undang-undang ini mulai berlaku pada tanggal diundangkan."],
    # a web page's text layer joins whole articles with runs of no-break spaces
    ["Pasal 1.\xa0\xa0\xa0\xa0(1)\xa0\xa0\xa0Setiap orang wajib mendaftar.\xa0\xa0\xa0(2)\xa0\xa0\xa0Pendaftaran diatur oleh "
     "Menteri.\xa0\xa0\xa0\xa0\xa0\xa0 Pasal 2.\xa0\xa0\xa0\xa0Undang-undang ini mulai berlaku pada tanggal diundangkan."],
])
def test_a_heading_with_a_stop_and_its_text_on_its_line_opens_the_article(body: list[str]) -> None:
    tagged, chunks = _road("PENDAFTARAN", body)
    assert _runs(chunks) == ["1", "2"]
    [first, second] = _articles(chunks)
    assert [x["clause"] for x in first["metadata"]["clauses"]] == ["1", "2"]
    assert "mulai berlaku" in second["text"] and "mulai berlaku" not in first["text"]
    assert not [c for c in chunks if c["metadata"]["section_type"] == "front_matter" and "Setiap orang" in c["text"]]


AMENDING_BODY = ["Pasal I", "Ketentuan dalam Undang-undang Nomor 16 Tahun 1969 diubah sebagai berikut:",
                 "1. Ketentuan Pasal 199 diubah sehingga berbunyi sebagai berikut:", "Pasal 199",
                 "Anggota diangkat untuk lima tahun.", "Pasal II",
                 "Undang-undang ini mulai berlaku pada tanggal diundangkan."]


@pytest.mark.parametrize("subject", [
    "PERUBAHAN UNDANG-UNDANG NOMOR 16 TAHUN 1969 TENTANG SUSUNAN DAN KEDUDUKAN MAJELIS",
    "PERUBAHAN PASAL 19 AYAT (1) UNDANG-UNDANG NOMOR 8 TAHUN 1971",
    "PERUBAHAN DAN PENAMBAHAN BEBERAPA PASAL DALAM KITAB UNDANG-UNDANG HUKUM PIDANA",
    "PEROBAHAN UNDANG-UNDANG NOMOR 16 TAHUN 1969",
    "PENETAPAN UNDANG-UNDANG DARURAT NOMOR 12 TAHUN 1950 SEBAGAI UNDANG-UNDANG",
])
def test_roman_headings_make_a_law_amending_whatever_its_title(subject: str) -> None:
    tagged, chunks = _road(subject, AMENDING_BODY)
    assert tagged[0]["metadata"]["regulation_is_amendment"] is True
    assert _runs(chunks) == ["I", "II"]
    # the quoted article is the amended law's, not one of this law's own
    assert "199" not in [c["metadata"]["article"] for c in chunks]
    [item] = [c for c in _articles(chunks) if c["metadata"]["target_article"] == "199"]
    assert item["metadata"]["article"] == "I" and item["metadata"]["operation"] == "update"


@pytest.mark.parametrize(("subject", "amends"), [
    ("PERUBAHAN UNDANG-UNDANG NOMOR 16 TAHUN 1969 TENTANG SUSUNAN DAN KEDUDUKAN MAJELIS", ["UU 16/1969"]),
    ("PERUBAHAN PASAL 19 AYAT (1) UNDANG-UNDANG NOMOR 8 TAHUN 1971", ["UU 8/1971"]),
    ("PEROBAHAN UNDANG-UNDANG NOMOR 16 TAHUN 1969", ["UU 16/1969"]),
    # an emergency law reads as a law, as in the legal bases
    ("PENETAPAN UNDANG-UNDANG DARURAT NOMOR 12 TAHUN 1950 SEBAGAI UNDANG-UNDANG", ["UU 12/1950"]),
    # the criminal code has no number to name it by
    ("PERUBAHAN DAN PENAMBAHAN BEBERAPA PASAL DALAM KITAB UNDANG-UNDANG HUKUM PIDANA", []),
])
def test_a_law_amending_whatever_its_title_names_the_law_its_title_changes(subject: str, amends: list[str]) -> None:
    tagged, chunks = _road(subject, AMENDING_BODY)
    assert {tuple(e["metadata"]["regulation_amends_regulations"]) for e in tagged} == {tuple(amends)}
    assert {tuple(c["metadata"]["amends_regulations"]) for c in chunks} == {tuple(amends)}


def test_a_declaration_in_the_body_names_the_amended_law_before_the_title() -> None:
    body = ["Pasal I", "Beberapa ketentuan dalam Undang-Undang Nomor 3 Tahun 1970 diubah sebagai berikut:",
            *AMENDING_BODY[2:]]
    tagged, _ = _road("PERUBAHAN PASAL 19 AYAT (1) UNDANG-UNDANG NOMOR 8 TAHUN 1971", body)
    assert tagged[0]["metadata"]["regulation_amends_regulations"] == ["UU 3/1970"]


def test_a_law_without_roman_articles_keeps_its_title_reading() -> None:
    # not amending by its title nor by its text: no amended law
    tagged, _ = _road("PERUBAHAN UNDANG-UNDANG NOMOR 16 TAHUN 1969",
                      ["Pasal 1", "Undang-undang ini mulai berlaku pada tanggal diundangkan."])
    assert tagged[0]["metadata"]["regulation_is_amendment"] is False
    assert tagged[0]["metadata"]["regulation_amends_regulations"] == []


@pytest.mark.parametrize("body", [
    # "Pasal I" shares its element with the lead-in, "Pasal II" with its text
    ["Pasal I Beberapa ketentuan dalam Undang-Undang Nomor 14 Tahun 2015 diubah sebagai berikut:",
     "1. Ketentuan Pasal 3 diubah sehingga berbunyi sebagai berikut:", "Pasal 3", "Anggaran diperkirakan sebesar Rp1,00.",
     "2. Ketentuan Pasal 4 diubah sehingga berbunyi sebagai berikut:", "Pasal 4 Penerimaan diperkirakan sebesar Rp2,00.",
     "Pasal II Undang-Undang ini mulai berlaku pada tanggal diundangkan."],
    # the roman headings inside lines a text layer joined, after a sentence and a run of blanks
    ["Berlaku sebagai berikut.   Pasal I  Beberapa ketentuan dalam Undang-Undang Nomor 14 Tahun 2015 diubah sebagai "
     "berikut:", "1. Ketentuan Pasal 3 diubah sehingga berbunyi sebagai berikut:", "Pasal 3",
     "Anggaran diperkirakan sebesar Rp1,00.", "2. Ketentuan Pasal 4 diubah sehingga berbunyi sebagai berikut:",
     "Pasal 4 Penerimaan diperkirakan sebesar Rp2,00.     Pasal II",
     "Undang-Undang ini mulai berlaku pada tanggal diundangkan."],
])
def test_a_roman_heading_sharing_its_element_with_text_opens_the_article(body: list[str]) -> None:
    tagged, chunks = _road("PERUBAHAN ATAS UNDANG-UNDANG NOMOR 14 TAHUN 2015", body)
    assert _runs(chunks) == ["I", "II"]
    items = [(c["metadata"]["target_article"], c["metadata"]["operation"]) for c in _articles(chunks)
             if c["metadata"]["article"] == "I" and c["metadata"]["target_article"]]
    assert items == [("3", "update"), ("4", "update")]
    assert not [c for c in chunks if c["metadata"]["section_type"] == "front_matter" and "Pasal 3" in c["text"]]
    assert "mulai berlaku" in _articles(chunks)[-1]["text"]


# An old amending law whose roman articles change and add articles under numbered items with no directive: the
# lead-in names the operation; each item quotes its article under its number, alone on its line or with the
# heading and the text joined after it, the article's letter written apart or a point of it named.
QUOTED_ITEMS = [
    ["Pasal I", "Mengubah dan menambah Pasal 3 dan Pasal 4 angka 4 Kitab Undang-undang Hukum Pidana sehingga berbunyi "
     "sebagai berikut:", "1.", "Pasal 3", "Ketentuan pidana berlaku bagi setiap orang.", "2. Pasal 4 angka 4.",
     "Salah satu kejahatan penerbangan.", "Pasal II",
     "Menambah 2 (dua) pasal baru setelah Pasal 95 yang berbunyi sebagai berikut :  1. Pasal 95 a.  (1) Yang dimaksud "
     "adalah pesawat udara;  (2) Termasuk pula pesawat asing.  2. Pasal 95 b.;  Yang dimaksud dengan penerbangan.",
     "Pasal III", "Undang-undang ini mulai berlaku pada tanggal diundangkan."],
]


@pytest.mark.parametrize("body", QUOTED_ITEMS)
def test_items_that_quote_their_article_under_their_number_are_items(body: list[str]) -> None:
    tagged, chunks = _road("PERUBAHAN DAN PENAMBAHAN BEBERAPA PASAL DALAM KITAB UNDANG-UNDANG HUKUM PIDANA", body)
    assert _runs(chunks) == ["I", "II", "III"]
    items = [(c["metadata"]["article"], c["metadata"]["target_article"], c["metadata"]["operation"],
              [x["clause"] for x in c["metadata"]["clauses"]]) for c in _articles(chunks)
             if c["metadata"]["target_article"]]
    assert items == [("I", "3", "update", []), ("I", "4", "update", []), ("II", "95a", "insert", ["1", "2"]),
                     ("II", "95b", "insert", [])]
    texts = {c["metadata"]["target_article"]: c["text"] for c in _articles(chunks)}
    assert texts["4"].startswith("2.") and "95 b" not in texts["95a"] and "mulai berlaku" in texts[None]


def test_roman_headings_that_make_no_article_are_named_in_a_warning(caplog) -> None:
    # a lone "Pasal I" does not make a law amending: its heading makes no article, and a warning says so
    with caplog.at_level(logging.WARNING):
        tagged, chunks = _road("PENDAFTARAN", ["Pasal I", "Setiap orang wajib mendaftar."])
    assert _articles(chunks) == []
    assert any("made no article group" in r.getMessage() and "Pasal I" in r.getMessage() for r in caplog.records)


def test_page_matter_joined_to_the_next_heading_leaves_the_heading_its_article() -> None:
    tagged, chunks = _road("HAK CIPTA", [
        "Pasal 1", "Isi pasal pertama.",
        # the page-foot catchword joined to the heading that opens the next page
        "Pasal 2\u2026 Pasal 2", "Isi pasal kedua.",
        "Pasal 3... Pasal 3", "Isi pasal ketiga.",
        # the page number
        "- 11 - Pasal 4", "Isi pasal keempat.",
        # a part's title joined to the heading after it, the page number between them
        "Bagian Kesatu", "- 12 -", "Umum Pasal 5", "Isi pasal kelima.",
        # the catchword of a chapter heading
        "BAB II\u2026 BAB II KETENTUAN PENUTUP", "Pasal 6", "Isi pasal keenam.",
    ])
    articles = _articles(chunks)
    assert _runs(chunks) == ["1", "2", "3", "4", "5", "6"]
    words = ["pertama", "kedua", "ketiga", "keempat", "kelima", "keenam"]
    for chunk, word in zip(articles, words):
        assert [w for w in words if f"pasal {w}" in chunk["text"]] == [word]
        assert "\u2026" not in chunk["text"] and "- 1" not in chunk["text"]
    assert articles[4]["metadata"]["part_title"] == "Umum"
    assert articles[5]["metadata"]["chapter_title"] == "KETENTUAN PENUTUP"


def test_a_title_before_a_heading_is_cut_only_after_a_heading_without_its_own() -> None:
    # a capitalised line ending in a reference, after the text of an article, stays the article's
    tagged, chunks = _road("HAK CIPTA", ["Pasal 1", "Isi pasal pertama.", "Bagian Kesatu Umum", "Pasal 2",
                                         "Ketentuan Umum Pasal 3", "Pasal 3", "Isi pasal ketiga."])
    assert _runs(chunks) == ["1", "2", "3"]
    assert "Ketentuan Umum Pasal 3" in _articles(chunks)[1]["text"]
