"""Chapter, part, paragraph, subparagraph and article headers of the standard
regulation walk, and the start of the enactment tail."""

from __future__ import annotations

import pytest

from vorn_tavrine.parser.id_regulation import element_classifier as ec
from vorn_tavrine.parser.id_regulation import parser_utils as pu
from vorn_tavrine.parser.id_regulation.states import AmendmentState, HierarchyContext
from vorn_tavrine.utils.id_regulation_constants import (
    AMENDMENT_GROUP_LOCATIVE_RE,
    AMENDMENT_GROUP_SUBJECT_RE,
    SUBPARAGRAPH_RE,
    AmendmentGroupLevel,
    AmendmentOperation,
    RegulationStructure as R,
)


def test_chapter_header_clears_lower_levels_and_opens_its_title() -> None:
    h = HierarchyContext(part_number="2", part_title="X", part_title_parts=["X"], paragraph_number="3",
                         subparagraph_number="1", article_number="9", collecting_part_title=True)
    assert ec._classify_hierarchy_header("BAB I", h) is R.CHAPTER_HEADER
    assert (h.chapter_number, h.chapter_title, h.collecting_chapter_title, h.collecting_part_title) == ("1", None, True, False)
    assert (h.part_number, h.part_title, h.part_title_parts, h.paragraph_number, h.subparagraph_number, h.article_number) == (
        None, None, [], None, None, None)
    assert ec._collect_section_title("PENGAWASAN DAN", h) is R.CHAPTER_TITLE
    assert ec._collect_section_title("PEMERIKSAAN", h) is R.CHAPTER_TITLE
    assert h.chapter_title == "PENGAWASAN DAN PEMERIKSAAN"
    assert ec._collect_section_title("Pengawasan", h) is None
    assert ec._collect_section_title("Bagian Kesatu", h) is None and ec._collect_section_title("...", h) is None


@pytest.mark.parametrize(
    ("text", "tag", "fields"),
    [("BAB IV PENGAWASAN DAN PEMERIKSAAN", R.CHAPTER_HEADER,
      {"chapter_number": "4", "chapter_title": "PENGAWASAN DAN PEMERIKSAAN", "collecting_chapter_title": False}),
     ("BAB IIII", R.CHAPTER_HEADER, {"chapter_number": None}),
     ("BAB MMMMMMMMMM", R.CHAPTER_HEADER, {"chapter_number": None}),
     ("bab I", None, {}),
     ("BAGIAN KEEMPAT", R.PART_HEADER, {"part_number": "4", "collecting_part_title": True, "chapter_number": "2"}),
     ("Bagian Kesatu Umum", R.PART_HEADER, {"part_number": "1", "part_title": "Umum"}),
     ("Paragraf 02 Tata Cara", R.PARAGRAPH_HEADER, {"paragraph_number": "02", "paragraph_title": "Tata Cara"}),
     ("Subparagraf 2", R.SUBPARAGRAPH_HEADER, {"subparagraph_number": "2", "collecting_subparagraph_title": True}),
     ("Subparagraf 2 . . .", None, {"subparagraph_number": None, "article_number": "5"}),
     ("Pasal 5", None, {})],
)
def test_hierarchy_headers(text: str, tag, fields: dict) -> None:
    h = HierarchyContext(chapter_number="2", article_number="5")
    assert ec._classify_hierarchy_header(text, h) is tag
    for name, value in fields.items():
        assert getattr(h, name) == value, name


def test_part_title_and_paragraph_end_it() -> None:
    h = HierarchyContext()
    ec._classify_hierarchy_header("Bagian Kesatu", h)
    assert ec._collect_section_title("Pengawasan", h) is R.PART_TITLE and h.part_title == "Pengawasan"
    assert ec._collect_section_title("Paragraf 1", h) is None
    assert ec._classify_hierarchy_header("Paragraf 1", h) is R.PARAGRAPH_HEADER and not h.collecting_part_title
    assert ec._collect_section_title("Pasal 5", h) is None and ec._collect_section_title("Umum", h) is R.PARAGRAPH_TITLE


def test_catchword_and_group_references() -> None:
    assert pu.is_page_foot_catchword(SUBPARAGRAPH_RE.match("Subparagraf 2 . . ."))
    assert not pu.is_page_foot_catchword(SUBPARAGRAPH_RE.match("Subparagraf 2"))
    assert not pu.is_page_foot_catchword(SUBPARAGRAPH_RE.match("Subparagraf 2 Umum"))
    directive = "6. Judul Bagian Kesatu Pengawasan dalam BAB IV PENGAWASAN DAN PEMERIKSAAN dihapus."
    assert pu._parse_group_reference(AMENDMENT_GROUP_SUBJECT_RE.match(directive)) == (AmendmentGroupLevel.PART, "1")
    assert pu._parse_group_reference(AMENDMENT_GROUP_LOCATIVE_RE.search(directive)) == (AmendmentGroupLevel.CHAPTER, "4")
    assert pu._parse_group_reference(AMENDMENT_GROUP_LOCATIVE_RE.search("dalam Bab Ill x")) == (AmendmentGroupLevel.CHAPTER, None)
    assert pu._parse_group_reference(AMENDMENT_GROUP_LOCATIVE_RE.search("dalam Subparagraf 3 x")) == (
        AmendmentGroupLevel.SUBPARAGRAPH, "3")


@pytest.mark.parametrize(
    ("text", "tag", "number"),
    [("Pasal 5", R.ARTICLE_HEADER, "5"), ("Pasal 6A", R.ARTICLE_HEADER, "6A"), ("Pasal I", None, None),
     ("Pasal 5 Setiap orang berhak", R.ARTICLE_HEADER, "5"), ("Pasal 5 ayat (1)", None, None),
     ("Pasal 5, dan", None, None), ("Pasal 5 yang", None, None),
     ("Pasal " + "9" * 40, R.ARTICLE_HEADER, "9" * 40)],
)
def test_article_headers_of_a_regulation_that_amends_nothing(text: str, tag, number) -> None:
    h = HierarchyContext(collecting_chapter_title=True)
    a = AmendmentState(amendment_item_number=2)
    assert ec._classify_article_header(text, h, a, False) is tag
    assert h.article_number == number
    if tag is not None:
        assert not h.collecting_chapter_title and a.amendment_item_number is None


def test_article_headers_of_an_amending_regulation() -> None:
    h, a = HierarchyContext(), AmendmentState()
    assert ec._classify_article_header("Pasal 5", h, a, True) is R.ARTICLE_HEADER and h.article_number == "5"
    assert ec._classify_article_header("Pasal I", h, a, True) is R.ARTICLE_HEADER
    assert (h.article_number, a.in_article_i, a.reached_first_roman) == ("I", True, True)
    a.amendment_item_number, a.amendment_operation, a.skipping_tetap = 3, AmendmentOperation.UPDATE, True
    a.group_level, a.group_title_parts = AmendmentGroupLevel.PART, ["x"]
    assert ec._classify_article_header("Pasal 6A", h, a, True) is R.AMENDMENT_TARGET_ARTICLE_HEADER
    assert (h.article_number, a.amendment_target, a.group_level, a.group_title_parts) == ("I", "6A", None, [])
    assert (a.amendment_item_number, a.amendment_operation, a.skipping_tetap) == (3, AmendmentOperation.UPDATE, True)
    assert ec._classify_article_header("Pasal II", h, a, True) is R.ARTICLE_HEADER
    assert (h.article_number, a.in_article_i, a.reached_first_roman, a.amendment_item_number, a.amendment_operation,
            a.amendment_target, a.skipping_tetap) == ("II", False, True, None, None, None, False)
    assert ec._classify_article_header("Pasal 7", h, a, True) is R.ARTICLE_HEADER and h.article_number == "7"


@pytest.mark.parametrize(
    ("text", "start"),
    [("Agar setiap orang mengetahuinya, memerintahkan", True), ("Dikeluarkan di Jakarta", True),
     ("Diundangkan di Jakarta", True), ("LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2020 NOMOR 5", True),
     ("Lembaran Negara Republik Indonesia Tahun 2020", False), ("TAMBAHAN LEMBARAN NEGARA REPUBLIK INDONESIA", False),
     ("Ditetapkan  di Jakarta", False), ("Ditetapkan dengan", False), ("Ditetapkan diJakarta", True),
     # the closing formulas are capitalised; the same words in prose open nothing
     ("DITETAPKAN DI JAKARTA", True), ("ditetapkan di jakarta", False),
     ("ditetapkan di dalam Pola Umum Pembangunan Jangka Panjang", False), ("Ditetapkan di dalam Undang-undang", False),
     ("agar setiap orang mengetahuinya", False)],
)
def test_is_enactment_tail_start(text: str, start: bool) -> None:
    assert pu.is_enactment_tail_start(text) is start
