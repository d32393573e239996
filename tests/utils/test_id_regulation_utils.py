"""The regulation text helpers."""

from __future__ import annotations

import pytest

from vorn_tavrine.utils import id_regulation_utils as u
from vorn_tavrine.utils.id_regulation_constants import DECISION_CLAUSE_HEADER_RE, RegulationStructure


@pytest.mark.parametrize(
    ("value", "known"),
    [(RegulationStructure.UNKNOWN, False), ("unknown", False), ("UNKNOWN", True), ("", True), (None, True),
     (RegulationStructure.BODY, True)],
)
def test_is_known_regulation_structure(value, known: bool) -> None:
    assert u.is_known_regulation_structure(value) is known


@pytest.mark.parametrize(
    ("text", "title_body"),
    [("Bagian Kesatu Umum Pasal 1", " Umum"), ("Paragraf 2 Ketentuan umum Pasal 4", " Ketentuan umum"),
     ("Bagian Kedua Pasal 5", ""), ("Bagian Kesatu ini berlaku untuk Pasal 3", None),
     ("Bagian Kesatu (1) dan Pasal 3", None), ("BAB II Umum dan ketentuan lain Pasal 9", None), ("Pasal 3 saja", None)],
)
def test_match_article_structural_trailing_re(text: str, title_body: str | None) -> None:
    m = u.match_article_structural_trailing_re(text)
    assert (None if m is None else m["title_body"]) == title_body
    if m is not None:
        assert m.re is u.ARTICLE_STRUCTURAL_TRAILING_RE


@pytest.mark.parametrize(
    ("text", "ok"),
    [("KESATU:Menetapkan aturan", True), ("Kesatu:Menetapkan aturan", False), ("Kesatu: menetapkan", False),
     ("Kesatu : menetapkan", True), ("Kesatu:   ", True), ("Kesatu", True), ("Pasal 1", False)],
)
def test_match_ordinal_header_re(text: str, ok: bool) -> None:
    m = u.match_ordinal_header_re(DECISION_CLAUSE_HEADER_RE, "clause_number", text)
    assert (m is not None) is ok


@pytest.mark.parametrize(
    ("text", "number"),
    [("Pertama", 1), ("Kesatu", 1), ("KEDUA", 2), ("Kesepuluh", 10), ("Kesebelas", 11), ("Keduabelas", 12),
     ("Ketiga Belas", 13), ("Kedua Puluh", 20), ("Kedua Puluh Satu", 21), ("sembilan puluh sembilan", 99),
     ("ke tiga", 3), ("belas", 10), ("puluh", None), ("Keseratus", None), ("Ke-3", None), ("3", None), ("", None),
     ("seratus dua", 2)],
)
def test_parse_indonesian_part_number(text: str, number: int | None) -> None:
    assert u.parse_indonesian_part_number(text) == number


@pytest.mark.parametrize(
    ("text", "number"),
    [(" iv ", 4), ("XII", 12), ("xl", 40), ("CDXLIV", 444), ("", None), ("12", None), ("ABC", None), (None, None),
     ("IIII", None), ("IC", None)],
)
def test_parse_roman_numeral(text, number: int | None) -> None:
    assert u.parse_roman_numeral(text) == number


@pytest.mark.parametrize(
    ("text", "meaningful"), [("Umum", True), ("1.", True), ("\u00b2", True), ("-", False), ("...", False), ("", False),
                             ("  ", False), (None, False), (12, False), (b"Umum", False)]
)
def test_is_meaningful_title(text: str, meaningful: bool) -> None:
    assert u.is_meaningful_title(text) is meaningful


@pytest.mark.parametrize(("inline", "title"), [("  Ketentuan Umum  ", "Ketentuan Umum"), (" - ", None), ("", None), (None, None)])
def test_resolve_inline_title(inline, title) -> None:
    assert u.resolve_inline_title(inline) == title
