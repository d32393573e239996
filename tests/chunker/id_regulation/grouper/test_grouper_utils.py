"""Article groups and the readers over their elements: joined text, page,
positions, section type and clause extraction."""

from __future__ import annotations

import pytest

import vorn_tavrine.chunker.id_regulation.grouper as grouper
from vorn_tavrine.chunker.id_regulation.grouper import (
    ArticleGroup,
    detect_article_section_type,
    extract_clauses,
    join_text,
    page_of,
    positions_of,
)
from vorn_tavrine.chunker.id_regulation.grouper.utils import _STOP_TAGS, _find_stub_ending_start, _merge_stub_clauses
from vorn_tavrine.chunker.id_regulation.models import ClauseData


def test_package_surface() -> None:
    assert grouper.__all__ == ["ELEMENT_JOIN_SEPARATOR", "ArticleGroup", "detect_article_section_type",
                               "extract_clauses", "group_by_article", "group_by_article_amendment", "join_text",
                               "page_of", "positions_of"]
    assert grouper.ELEMENT_JOIN_SEPARATOR == "\n\n"
    assert "enactment_tail" in _STOP_TAGS and len(_STOP_TAGS) == 7
    assert not {"unknown", "body", "front_matter"} & _STOP_TAGS


def test_article_group_defaults() -> None:
    g = ArticleGroup("5", *[None] * 8, [])
    assert (g.amendment_extras, g.section_type, g.annex_number) == (None, None, None)
    assert g == ArticleGroup("5", *[None] * 8, elements=[])


def test_join_text() -> None:
    elements = [{"text": "  Pasal 5 \n"}, {"text": ""}, {"text": None}, {}, {"text": " \u3000\t"},
                {"text": "isi pasal\n"}]
    assert join_text(elements) == "Pasal 5\n\nisi pasal"
    assert join_text([]) == ""
    assert join_text([{"text": " a "}]) == "a"


def test_page_and_positions() -> None:
    elements = [{"metadata": None}, {}, {"metadata": {"page_number": None}}, {"metadata": {"page_number": 0}},
                {"metadata": {"page_number": 4, "coordinates": [1, 2, 3, 4]}},
                {"metadata": {"page_number": 4, "coordinates": None}},
                {"metadata": {"coordinates": [1, 2, 3, 4]}},
                {"metadata": {"page_number": 4, "coordinates": [1, 2, 3, 4]}},
                {"metadata": {"page_number": 5, "coordinates": []}}]
    assert page_of(elements) == 0
    assert page_of([{"metadata": {}}]) is None
    positions = positions_of(elements)
    assert positions == [{"coordinates": [1, 2, 3, 4], "page_number": 4}] * 2 + [{"coordinates": [], "page_number": 5}]
    assert list(positions[0]) == ["coordinates", "page_number"]
    assert positions_of([{}]) == []


@pytest.mark.parametrize(("text", "expected"), [
    ("AGAR SETIAP ORANG MENGETAHUINYA, memerintahkan", "closing"),
    ("Pasal 40\nAgar setiap orang mengetahuinya", "body"),
    ("", "body"),
])
def test_section_type(text: str, expected: str) -> None:
    assert detect_article_section_type(text) == expected


def clauses(*pairs: tuple[str, str]) -> list[ClauseData]:
    return [ClauseData(n, t) for n, t in pairs]


@pytest.mark.parametrize(("text", "expected"), [
    ("Pasal 1 tanpa ayat", []),
    ("(1)   \n(2) ", []),
    ("Pasal 5\n(1) satu\n(2)\n(3) tiga (5) bukan", clauses(("1", "satu"), ("3", "tiga (5) bukan"))),
    ("(1) satu\n  (2) menjorok\r\n(2a) dua a", clauses(("1", "satu\n  (2) menjorok"), ("2a", "dua a"))),
    ("(10) sepuluh", clauses(("10", "sepuluh"))),
    # A clause cut by a page break: the stub repeats at the top of the next page.
    ("(2) Permohonan izin . . .\n[watermark]\n12\n(2) Permohonan izin diajukan kepada Kepala.",
     clauses(("2", "Permohonan izin diajukan kepada Kepala."))),
    # ... or the next page carries on where the stub broke off.
    ("(2) Permohonan izin…\n- 3 -\n(2) diajukan kepada Kepala.",
     clauses(("2", "Permohonan izin diajukan kepada Kepala."))),
    ("(2) Permohonan izin\n(2) diajukan", clauses(("2", "Permohonan izin"), ("2", "diajukan"))),
    ("(2) ...\n(2) lanjutan", clauses(("2", "lanjutan"))),
    ("(2) satu ...\n(3) tiga", clauses(("2", "satu ..."), ("3", "tiga"))),
    ("(2) satu\nkedua baris ...\n(2) lanjutan", clauses(("2", "satu\nkedua baris ..."), ("2", "lanjutan"))),
    # A marker right below a line that ends in "ayat" finishes a clause reference.
    ("(1) Izin.\n(2) Izin sebagaimana dimaksud pada ayat\n\n(1) huruf a diajukan.\n(3) Lain.",
     clauses(("1", "Izin."), ("2", "Izin sebagaimana dimaksud pada ayat\n\n(1) huruf a diajukan."), ("3", "Lain."))),
    ("(1) Lihat AYAT \t\r\n(2) dan Pasal 5 ayat\n(3).", clauses(("1", "Lihat AYAT \t\r\n(2) dan Pasal 5 ayat\n(3)."))),
    ("Pasal 5 ayat\n(1) satu", []),
    ("(1) bersayat\n(2) dua\n(3) ayat.\n(4) empat\n(5) \u00e9ayat\n(6) enam",
     clauses(("1", "bersayat"), ("2", "dua"), ("3", "ayat."), ("4", "empat"), ("5", "\u00e9ayat"), ("6", "enam"))),
    ("(1) menurut \u00abayat\u00a0\u3000\n(2)", clauses(("1", "menurut \u00abayat\u00a0\u3000\n(2)"))),
    # The first clause on the article heading's line, directly or after the article's title.
    ("Pasal 2    (1) Peraturan ini.\n(2) Berlaku.", clauses(("1", "Peraturan ini."), ("2", "Berlaku."))),
    ("Pasal 4 Izin instalasi (1) Dengan izin.\n(2) Dua.", clauses(("1", "Dengan izin."), ("2", "Dua."))),
    ("Pasal 36 Setiap orang melanggar Pasal 6 ayat  (1) dipidana.", []),
    ("Pasal 5 ayat (1) berlaku.", []),
    # Markers inside a line after the end of a sentence, in ascending order.
    ("(1) satu. (2) dua; (3) tiga. (5) bukan (3) juga bukan",
     clauses(("1", "satu."), ("2", "dua;"), ("3", "tiga. (5) bukan (3) juga bukan"))),
    ("(1) a. (2) b. (2) c. (3) d", clauses(("1", "a."), ("2", "b. (2) c."), ("3", "d"))),
    ("(2) dua. (2a) dua a. (3) tiga", clauses(("2", "dua."), ("2a", "dua a."), ("3", "tiga"))),
    ("Pasal 3 isi. (2) bukan", []),
    ("Pasal 3 Ketentuan. (1) satu. (2) dua", clauses(("1", "satu."), ("2", "dua"))),
    # A text layer's blanks inside a marker: at a line start, on the heading's line, after a sentence.
    ("Pasal 33\n( 1) Sengketa.\n(2 ) Dua. ( 3) Tiga.", clauses(("1", "Sengketa."), ("2", "Dua."), ("3", "Tiga."))),
    ("Pasal  2  ( 1) Sampah.", clauses(("1", "Sampah."))),
    ("Pasal 5 ayat\n( 1) huruf a", []),
    # The joined top of a page: its page number, then the clause that the
    # stub above it began; the catchword and the page debris go with the stub.
    ("(2) Dua.\n\n(3)   Sampah . . .\n\n[87ccfd0d]\n\n- 4 -  (3) Sampah sejenis.   (4) Empat.",
     clauses(("2", "Dua."), ("3", "Sampah sejenis."), ("4", "Empat."))),
    ("(1) Satu.\n\n- 5 - (2) Dua", clauses(("1", "Satu."), ("2", "Dua"))),
    ("(1) Satu\n- 5 - (4) bukan", clauses(("1", "Satu\n- 5 - (4) bukan"))),
    # After the last item of a list that ends without a stop, unless it is a reference.
    ("(1) terdiri atas: a. satu; dan b. dua (2) Penyelesaian",
     clauses(("1", "terdiri atas: a. satu; dan b. dua"), ("2", "Penyelesaian"))),
    ("(1) meliputi:\n1) satu; 2) dua (2) Lain", clauses(("1", "meliputi:\n1) satu; 2) dua"), ("2", "Lain"))),
    ("(1) a. sebagaimana dimaksud pada ayat (2) dua", clauses(("1", "a. sebagaimana dimaksud pada ayat (2) dua"))),
    ("(1) a. satu (3) bukan", clauses(("1", "a. satu (3) bukan"))),
    # Markers printed one behind the other are cut as printed.
    ("(2) (1) Satu.\n(2) Dua", clauses(("1", "Satu."), ("2", "Dua"))),
    # The next marker after blanks inside a line: a text layer joined the
    # lines of a clause that ends without a stop (an amount, a sentence), unless
    # a word or a comma before it cites clauses.
    ("(1) a\n(2) Pendapatan Rutin berjumlah Rp 31.583.600.000.000,00 (3) Pendapatan Pembangunan",
     clauses(("1", "a"), ("2", "Pendapatan Rutin berjumlah Rp 31.583.600.000.000,00"), ("3", "Pendapatan Pembangunan"))),
    ("(4) Jumlah Rp 22.783.100.000.000,00-  (5) Perincian", clauses(("4", "Jumlah Rp 22.783.100.000.000,00-"),
                                                                 ("5", "Perincian"))),
    ("(1) Satu (2) dua", clauses(("1", "Satu"), ("2", "dua"))),
    ("(1) menurut ayat (1) dan (2), (3) atau\t(4) pada (5) dalam (6) sampai dengan (7) hingga (8) serta (9)",
     clauses(("1", "menurut ayat (1) dan (2), (3) atau\t(4) pada (5) dalam (6) sampai dengan (7) hingga (8) serta (9)"))),
    ("(1) Satu (3) bukan (2) dua", clauses(("1", "Satu (3) bukan"), ("2", "dua"))),
    ("menurut x (1) bukan (2) juga", []),
    ("(1) Satu ini\u00e9dan (2) dua", clauses(("1", "Satu ini\u00e9dan"), ("2", "dua"))),
])
def test_extract_clauses(text: str, expected: list[ClauseData]) -> None:
    assert extract_clauses(text) == expected


def test_three_stubs_merge_only_the_first_two() -> None:
    merged = _merge_stub_clauses(clauses(("2", "Permohonan . . ."), ("2", "Permohonan izin . . .\nsampah"),
                                         ("2", "Permohonan izin diajukan.")))
    assert merged == clauses(("2", "Permohonan izin . . .\nsampah"), ("2", "Permohonan izin diajukan."))


@pytest.mark.parametrize(("line", "expected"), [
    ("", None), ("   ", None), ("kata", None),
    ("kata…", 4), ("kata ...", 4), ("kata. .\t.  ", 4), ("...", 0), ("…", 0), (" .", 0),
    ("kata .", 4), ("kata \t .", 4), ("kata..", None), ("kata.", None), ("kata. .", 5),
    ("kata.\u00a0..", None), ("kata..\u00a0...", 7),
])
def test_stub_ending(line: str, expected: int | None) -> None:
    assert _find_stub_ending_start(line) == expected


def test_stub_scan_is_linear() -> None:
    assert _find_stub_ending_start("x" + ". " * 200_000) == 1


def test_groups_built_in_place_equal_the_groups_their_class_builds() -> None:
    """While ArticleGroup is the modules' own, the groupers build their groups without its `__init__` (the defaulted
    fields given as None); over generated standard and amending regulations and the tagged corpus regulations, the
    groups must equal, field for field, in field order and by type, what the class builds once its `__init__` is
    replaced."""
    import sys
    from pathlib import Path
    from unittest import mock

    from regulation_texts import corpus_texts

    from vorn_tavrine.chunker.id_regulation.grouper import group_by_article, group_by_article_amendment
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    sys.path.insert(0, str(Path(__file__).resolve().parents[4] / "bench"))
    from bench_regulation_chunker import amending, standard

    def tagged(text):
        return RODevizizozaVizezo().parse([{"text": t, "structure": "paragraph", "metadata": {"page_number": 1}}
                                           for t in text.split("\n")])

    docs = [standard(25), amending(25)] + [tagged(t) for _, t in sorted(corpus_texts().items())[:6]]

    def groups():
        return [[(type(g), [(k, type(v), v) for k, v in vars(g).items()]) for g in group(d)]
                for d in docs for group in (group_by_article, group_by_article_amendment)]

    own = groups()
    calls = []
    init = ArticleGroup.__init__
    with mock.patch.object(ArticleGroup, "__init__", lambda self, *a, **k: (calls.append(1), init(self, *a, **k))[1]):
        general = groups()
    assert calls and own == general
    assert sum(len(g) for g in own) > 100
