"""Amendment items of an amending regulation's Pasal I and the groups they target."""

from __future__ import annotations

import pytest

from vorn_tavrine.parser.id_regulation import element_classifier as ec
from vorn_tavrine.parser.id_regulation import parser_utils as pu
from vorn_tavrine.parser.id_regulation.states import AmendmentState
from vorn_tavrine.utils.id_regulation_constants import (
    AMENDMENT_OPERATION_RE,
    AmendmentGroupLevel as G,
    AmendmentOperation as Op,
    RegulationStructure as R,
)


def test_quoted_group_header_and_title() -> None:
    a = AmendmentState(amendment_item_number=2, amendment_operation=Op.INSERT, group_parent_chapter_number="4")
    assert ec._handle_amendment_item("Bagian Keempat", a) == (R.AMENDMENT_GROUP_HEADER, False)
    assert (a.group_level, a.group_number, a.group_title, a.collecting_group_title) == (G.PART, "4", None, True)
    assert a.group_parent_chapter_number == "4" and a.amendment_item_number == 2
    assert ec._handle_amendment_item("Pengawasan", a) == (R.AMENDMENT_GROUP_TITLE, False)
    assert ec._handle_amendment_item("dan Pemeriksaan", a) == (R.AMENDMENT_GROUP_TITLE, False)
    assert a.group_title == "Pengawasan dan Pemeriksaan"
    assert ec._handle_amendment_item("...", a) == (R.BODY, False) and a.collecting_group_title
    assert ec._handle_amendment_item("3. Ketentuan Pasal 9 diubah", a) == (R.AMENDMENT_ITEM_DIRECTIVE, False)
    assert not a.collecting_group_title and a.amendment_target == "9"
    inline = AmendmentState()
    assert ec._handle_amendment_item("BAB IV PENGAWASAN", inline) == (R.AMENDMENT_GROUP_HEADER, False)
    assert (inline.group_level, inline.group_number, inline.group_title, inline.collecting_group_title) == (
        G.CHAPTER, "4", "PENGAWASAN", False)


def test_directives_tetap_items_and_the_tail() -> None:
    a = AmendmentState()
    assert ec._handle_amendment_item("1. Ketentuan Pasal 5 DIUBAH sehingga berbunyi:", a) == (R.AMENDMENT_ITEM_DIRECTIVE, False)
    assert (a.amendment_item_number, a.amendment_operation, a.amendment_target) == (1, Op.UPDATE, "5")
    assert ec._handle_amendment_item("(1) isi", a) == (R.BODY, False)
    assert ec._handle_amendment_item("3. Pasal 10 tetap, dengan perubahan penjelasan", a) == (R.AMENDMENT_ITEM_SKIPPED, False)
    assert (a.amendment_item_number, a.amendment_operation, a.amendment_target, a.skipping_tetap) == (3, None, None, True)
    assert ec._handle_amendment_item("(2) isi lama", a) == (R.AMENDMENT_ITEM_SKIPPED, False)
    assert ec._handle_amendment_item("12. Di antara Pasal 20 dan Pasal 21 disisipkan 1 (satu) Bagian", a) == (
        R.AMENDMENT_ITEM_DIRECTIVE, False)
    assert (a.amendment_item_number, a.amendment_operation, a.amendment_target, a.skipping_tetap) == (12, Op.INSERT, None, False)
    assert ec._handle_amendment_item("4. angka tanpa kata awal", a) == (R.BODY, False) and a.amendment_item_number == 12
    assert ec._handle_amendment_item("Ditetapkan di Jakarta", a) == (R.ENACTMENT_TAIL, True)
    g = AmendmentState()
    ec._handle_amendment_item("6. Judul Bagian Kesatu Pengawasan dalam BAB IV PENGAWASAN dihapus.", g)
    assert (g.amendment_operation, g.group_level, g.group_number, g.group_parent_chapter_number, g.group_title) == (
        Op.DELETE, G.PART, "1", "4", None)


def test_an_item_that_replaces_an_article_ends_the_item_before() -> None:
    # Older laws replace an article ("17. Ketentuan Pasal 45 diganti dengan ketentuan yang berbunyi"): an update
    # item of its own, not text of the repeal before it.
    a = AmendmentState()
    assert ec._handle_amendment_item("16. Pasal 44 dihapus.", a) == (R.AMENDMENT_ITEM_DIRECTIVE, False)
    assert (a.amendment_item_number, a.amendment_operation, a.amendment_target) == (16, Op.DELETE, "44")
    for number, article in (("17", "45"), ("18", "46")):
        directive = f"{number}. Ketentuan Pasal {article} diganti dengan ketentuan yang berbunyi"
        assert ec._handle_amendment_item(directive, a) == (R.AMENDMENT_ITEM_DIRECTIVE, False)
        assert (a.amendment_item_number, a.amendment_operation, a.amendment_target) == (int(number), Op.UPDATE, article)
        assert ec._handle_amendment_item("sebagai berikut :", a) == (R.BODY, False)


@pytest.mark.parametrize(
    ("text", "operation", "target"),
    [("1. Ketentuan Pasal 5 dan Pasal 6 diubah", Op.UPDATE, "5"), ("2. Pasal 7 dihapus", Op.DELETE, "7"),
     ("3. Di antara Pasal 6 dan Pasal 7 disisipkan 1 (satu) pasal, yakni Pasal 6A", Op.INSERT, "6A"),
     ("4. Di antara Pasal 7 dan Pasal 10 disisipkan", Op.INSERT, "10"),
     ("5. Di antara Pasal 20 dan Pasal 21 disisipkan 1 (satu) Subparagraf", Op.INSERT, "21"),
     ("6. Ketentuan Pasal 5a diubah", Op.UPDATE, None), ("7. Ketentuan Pasal 5 diubah", None, "5")],
)
def test_extract_amendment_target(text: str, operation, target) -> None:
    assert pu.extract_amendment_target(text, operation, AMENDMENT_OPERATION_RE.search(text)) == target
    if operation is not Op.INSERT:
        assert pu.extract_amendment_target(text, operation) == target


def test_tetap_and_group_functions() -> None:
    assert pu.is_tetap_only("3. Pasal 10 TETAP")
    assert not pu.is_tetap_only("3. Pasal 10 tetap dan Pasal 11 diubah")
    assert not pu.is_tetap_only("3. Pasal 10 diubah. Pasal 11 tetap")
    assert pu.match_amendment_group_header("Subparagraf 2 . . .") == (G.SUBPARAGRAPH, "2", None)
    assert pu.match_amendment_group_header("BAB IVA KETENTUAN") == (G.CHAPTER, "4", None)
    assert pu.match_amendment_group_header("yang diatur dalam Bagian Kesatu") is None
    t = pu.extract_amendment_group_subject(
        "6. Judul Paragraf 3 dalam Subparagraf 1 dalam Bab Ill dalam Bagian Kedua dalam BAB IV dalam BAB V diubah")
    assert t == pu.AmendmentGroupTarget(G.PARAGRAPH, "3", "4", "2", None)
    assert pu.extract_amendment_group_subject("6. Judul BAB II dalam BAB IV diubah").parent_chapter_number is None
    assert pu.extract_amendment_group_subject("6. Judul BAB Ill diubah") is None
    assert pu.extract_amendment_group_subject("6. Ketentuan Bagian Kesatu dalam BAB IV diubah") is None
