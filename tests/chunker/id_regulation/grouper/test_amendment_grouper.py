"""Amendment item grouping and items with several target articles."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from regulation_elements import el, ids  # noqa: E402

from vorn_tavrine.chunker.id_regulation.grouper import group_by_article_amendment  # noqa: E402
from vorn_tavrine.chunker.id_regulation.grouper.amendment_grouper import (  # noqa: E402
    _group_target_extras,
    _is_insert_section_header,
    _is_roman_article_header,
)
from vorn_tavrine.utils.id_regulation_constants import AmendmentOperation  # noqa: E402


def roman(n, **kw):
    return el("article_header", f"Pasal {n}", article_number=n, **kw)


def directive(n, op, target):
    return el("amendment_item_directive", f"{n}. Ketentuan Pasal {target}", amendment_item_number=n,
              amendment_operation=op, amendment_target=target)


def target(t):
    return el("amendment_target_article_header", f"Pasal {t}", amendment_target=t)


def section(text="Bagian Kedua"):
    return el("amendment_group_header", text)


def labels(groups):
    return [(g.article_number, g.amendment_extras["amendment_item_number"], g.amendment_extras["operation"],
             g.amendment_extras["target_article_number"]) for g in groups]


def test_items_and_roman_articles() -> None:
    e = [el("front_matter"), el("amendment_item_directive"), roman("I"), el("body", "Beberapa ketentuan diubah:"),
         directive(1, "update", "5"), target("5"), el("body"), directive(2, "", "6"), directive(3, "delete", "7"),
         el("amendment_item_skipped", amendment_item_number=4), el("body", "tetap"),
         el("amendment_item_skipped", amendment_item_number=5), roman("II"), el("body", "mulai berlaku"),
         el("enactment_tail"), roman("III")]
    groups = group_by_article_amendment(e)
    assert ids(groups, e) == [(None, [0, 1]), ("I", [2, 3]), ("I", [4, 5, 6]), ("I", [7]), ("I", [8]),
                              ("I", [10]), ("II", [12, 13])]
    assert labels(groups) == [(None, None, None, None), ("I", None, None, None),
                              ("I", 1, AmendmentOperation.UPDATE, "5"), ("I", 2, None, "6"),
                              ("I", 3, AmendmentOperation.DELETE, "7"), ("I", 4, None, None),
                              ("II", None, None, None)]
    assert list(groups[0].amendment_extras) == [
        "amendment_item_number", "operation", "target_article_number", "amendment_group_level",
        "amendment_group_number", "amendment_group_title", "amendment_group_parent_chapter_number",
        "amendment_group_parent_part_number", "amendment_group_parent_paragraph_number"]
    assert all(g.chapter_number is None and g.section_type is None for g in groups)


def test_no_roman_header_and_bad_operation() -> None:
    e = [el("front_matter"), el("chapter_header", "BAB I"), el("explanation"), roman("I")]
    groups = group_by_article_amendment(e)
    assert ids(groups, e) == [(None, [0, 1]), (None, [2])]
    with pytest.raises(ValueError, match="ubah"):
        group_by_article_amendment([roman("I"), directive(1, "ubah", "5")])


def test_an_amendment_in_plain_articles_has_article_groups() -> None:
    """An amending regulation whose body is plain articles ("Pasal 1", no "Pasal I"), as a budget amendment
    is written: its articles are article groups, not front matter."""
    e = [el("front_matter", "UNDANG-UNDANG TENTANG PERUBAHAN ATAS UNDANG-UNDANG NOMOR 1 TAHUN 1996"),
         roman("1"), el("body", "Isi."), el("chapter_header", "BAB II"), roman("2"), el("body", "Isi dua."),
         el("enactment_tail"), el("explanation", "PENJELASAN")]
    groups = group_by_article_amendment(e)
    assert ids(groups, e) == [(None, [0]), ("1", [1, 2]), ("2", [4, 5]), (None, [7])]
    assert groups[2].chapter_number is None and groups[1].amendment_extras is None


@pytest.mark.parametrize(("structure", "number", "target", "expected"), [
    ("article_header", "I", None, True), ("article_header", "IIII", "", True), ("article_header", "Ii", None, False),
    ("article_header", "5", None, False), ("article_header", "I", "5", False), ("article_header", "", None, False),
    ("amendment_target_article_header", "I", None, False),
])
def test_roman_header_test(structure, number, target, expected) -> None:
    assert _is_roman_article_header(structure, number, target) is expected


def test_update_item_with_two_targets() -> None:
    e = [roman("I"), directive(1, "update", "7"), target("7"), el("body", "isi 7"), target("8"), el("body", "isi 8")]
    groups = group_by_article_amendment(e)
    assert ids(groups, e) == [("I", [0]), ("I", [1, 2, 3]), ("I", [1, 4, 5])]
    assert [g.amendment_extras["target_article_number"] for g in groups] == [None, "7", "8"]


def test_insert_with_section_header() -> None:
    e = [roman("I"), directive(3, "insert", "10"), target("7A"), el("body"), section(), target("7B"), el("body"),
         directive(4, "update", "9")]
    groups = group_by_article_amendment(e)
    assert ids(groups, e) == [("I", [0]), ("I", [1, 2, 3]), ("I", [1, 4, 5, 6]), ("I", [7])]
    assert labels(groups)[1:3] == [("I", 3, AmendmentOperation.INSERT, "7A"), ("I", 3, AmendmentOperation.INSERT, "7B")]


@pytest.mark.parametrize(("opening", "op"), [
    # The item's number printed alone above its directive opens the item's group.
    (["number"], "insert"), (["number"], "update"),
    # Page matter between an insert's directive (which names the articles it inserts next to, here 32) and its
    # first article, or a directive that goes on on the next line: no group of the anchor article.
    (["page"], "insert"), (["number", "more", "page"], "insert"), (["page"], "update"),
])
def test_the_opening_of_an_item_stays_with_its_first_article(opening, op) -> None:
    e = [roman("I"), directive(23, "update", "44"), target("44"), el("body", "isi 44")]
    if "number" in opening:
        e.append(el("body", "24."))
    e.append(directive(24, op, "32"))
    first = len(e) - (2 if "number" in opening else 1)
    if "more" in opening:
        e.append(el("body", "baru, yakni"))
    if "page" in opening:
        e.append(el("unknown", "- 5 -"))
    e += [target("31A"), el("body", "isi 31A")]
    groups = group_by_article_amendment(e)
    assert ids(groups, e)[1:] == [("I", [1, 2, 3]), ("I", list(range(first, len(e))))]
    assert [(g.amendment_extras["amendment_item_number"], g.amendment_extras["target_article_number"])
            for g in groups[1:]] == [(23, "44"), (24, "31A")]


def test_an_update_keeps_text_before_another_article_apart() -> None:
    e = [roman("I"), directive(1, "update", "5"), el("body", "(2) isi ayat 2"), target("6"), el("body")]
    groups = group_by_article_amendment(e)
    assert ids(groups, e)[1:] == [("I", [1, 2]), ("I", [1, 3, 4])]


@pytest.mark.parametrize(("tail", "expected"), [
    # Two section headers in a row: the first stays where it stood.
    (["sec:BAB IIA", "sec:Bagian Kesatu", "t:7B", "body"], [("I", [1, 2, 3]), ("I", [4]), ("I", [1, 5, 6, 7])]),
    # A section header after the last inserted article ends the item's last group.
    (["sec:Bagian Ketiga"], [("I", [1, 2, 3]), ("I", [4])]),
    # Text between a section header and the next target stands before that target's group.
    (["sec:Bagian Kedua", "body:Judul bagian", "t:7B", "body"],
     [("I", [1, 2, 3]), ("I", [5]), ("I", [1, 4, 6, 7])]),
    # A section header followed by a target equal to the one it closed.
    (["sec:Bagian Kedua", "t:7A", "body"], [("I", [1, 2, 3]), ("I", [4, 5, 6])]),
])
def test_no_section_header_is_lost(tail: list[str], expected: list) -> None:
    e = [roman("I"), directive(3, "insert", "10"), target("7A"), el("body")]
    for spec in tail:
        kind, _, text = spec.partition(":")
        e.append(section(text) if kind == "sec" else target(text) if kind == "t" else el("body", text or "isi"))
    groups = group_by_article_amendment(e)
    assert ids(groups, e)[1:] == expected
    grouped = {id(x) for g in groups for x in g.elements}
    assert all(id(x) in grouped for x in e)


def test_section_header_in_an_update_is_content() -> None:
    e = [roman("I"), directive(1, "update", "7"), target("7"), section(), el("body")]
    assert ids(group_by_article_amendment(e), e) == [("I", [0]), ("I", [1, 2, 3, 4])]


@pytest.mark.parametrize(("text", "expected"), [
    ("Bagian Kedua", True), ("  Bagian Pertama  ", True), ("BAB IIIA", True), ("Paragraf 2A", True),
    ("Bagian kedua", False), ("BAGIAN KEDUA", False), ("Bab III", False), ("Paragraf 3a", False),
    ("Bagian Ke-2", False),
])
def test_section_header_text(text: str, expected: bool) -> None:
    assert _is_insert_section_header({"text": text}, "body") is expected
    assert _is_insert_section_header({"text": text}, "amendment_group_header") is True
    assert _is_insert_section_header({"text": text}, "front_matter") is False


def test_group_target_extras() -> None:
    e = [el("body", amendment_group_level="part", amendment_group_number="2", amendment_group_title="A"),
         el("body", amendment_group_level="part", amendment_group_number="3"), el("body", amendment_group_level="")]
    assert list(_group_target_extras(e).values()) == ["part", "3", None, None, None, None]
    assert list(_group_target_extras([el("body")]).values()) == [None] * 6
