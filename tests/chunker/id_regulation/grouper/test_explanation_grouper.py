"""Explanation grouping, standard and amendment walks."""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from regulation_elements import el, ids  # noqa: E402

from vorn_tavrine.chunker.id_regulation.grouper.explanation_grouper import group_explanation  # noqa: E402


def hdr(n):
    return el("explanation_article_header", f"Pasal {n}", article_number=n)


def body(text="Cukup jelas."):
    return el("explanation_body", text)


def test_standard_walk() -> None:
    e = [el("explanation", "PENJELASAN"), el("explanation", "UMUM"), el("explanation", "PASAL DEMI PASAL"),
         hdr("1"), body(), hdr("2"), body(), hdr("2"), body(), el("annex_header"), el("annex"),
         el("explanation_amendment_item"), hdr("1"), el("article_header"), body(), el("explanation", "late")]
    groups = group_explanation(e)
    assert ids(groups, e) == [(None, [0, 1, 2, 11, 15]), ("1", [3, 4]), ("2", [5, 6, 7, 8]), ("1", [12, 14])]
    assert all(g.section_type == "explanation" and g.amendment_extras is None for g in groups)
    assert group_explanation([]) == [] and group_explanation([el("body")]) == []
    nulls = [el("explanation_article_header"), el("explanation_article_header"), body()]
    assert ids(group_explanation(nulls), nulls) == [(None, [0, 1, 2])]


def item(roman, n=None, **kw):
    return el("explanation_amendment_item", f"Angka {n}", article_number=roman, amendment_item_number=n, **kw)


def target(t):
    return el("explanation_article_header", f"Pasal {t}", amendment_target=t)


def extras(groups):
    return [None if g.amendment_extras is None else tuple(g.amendment_extras.values()) for g in groups]


def test_amendment_walk() -> None:
    e = [el("explanation"), item("I"), item("I", 1), target("5"), body(), item("I", 2), target("7"), body(),
         item("I", 3, amendment_item_inline_body=True), item("II"), body()]
    groups = group_explanation(e, is_amendment=True)
    assert ids(groups, e) == [(None, [0]), ("I", [1, 2, 3, 4]), ("I", [5, 6, 7]), ("I", [8]), ("II", [9, 10])]
    assert extras(groups) == [None, (1, None, "5"), (2, None, "7"), (3, None, None), (None, None, None)]
    assert list(groups[1].amendment_extras) == ["amendment_item_number", "operation", "target_article_number"]


def test_amendment_walk_orphans_and_repeats() -> None:
    e = [item("I"), item("I", 1), item("I", 2), target("9"), body()]
    groups = group_explanation(e, is_amendment=True)
    assert ids(groups, e) == [("I", [0, 1]), ("I", [2, 3, 4])]
    assert extras(groups) == [(1, None, None), (2, None, "9")]
    tail = [item("I"), item("I", 1), target("2"), body(), item("II")]
    assert ids(group_explanation(tail, True), tail) == [("I", [0, 1, 2, 3]), ("II", [4])]
    bare = [item("I"), item("I", 1), target("2"), body(), item(None, 5)]
    assert ids(group_explanation(bare, True), bare) == [("I", [0, 1, 2, 3])]
    copy = [item("I"), item("I", 1), target("2"), item("I", 4), body("x"), item("I", 4), target("12"), body()]
    assert ids(group_explanation(copy, True), copy) == [(None, [4]), ("I", [0, 1, 2]), ("I", [5, 6, 7])]
    lone = [item("II"), item("II", 1, amendment_item_inline_body=True, amendment_target="3")]
    groups = group_explanation(lone, True)
    assert ids(groups, lone) == [("II", [0, 1])] and extras(groups) == [(1, None, "3")]
    two = [item("I"), item("II")]
    assert ids(group_explanation(two, True), two) == [("I", [0]), ("II", [1])]
    early = [target("4"), body(), target("4"), body()]
    groups = group_explanation(early, True)
    assert ids(groups, early) == [("4", [0, 1]), ("4", [2, 3])] and extras(groups) == [None, None]
