"""Annex grouping."""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from regulation_elements import el, ids  # noqa: E402

from vorn_tavrine.chunker.id_regulation.grouper.annex_grouper import group_annex  # noqa: E402
from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R  # noqa: E402


def test_annexes() -> None:
    e = [el("body"), el("annex_header", "LAMPIRAN I", annex_number="I"), el("annex"), el("explanation"), {},
         el("annex"), el("annex_header", "LAMPIRAN"), el(R.ANNEX_HEADER, "LAMPIRAN I", annex_number="I"),
         el(R.ANNEX)]
    groups = group_annex(e)
    assert ids(groups, e) == [(None, [1, 2, 5]), (None, [6]), (None, [7, 8])]
    assert [g.annex_number for g in groups] == ["I", None, "I"]
    for g in groups:
        assert g.section_type == "annex" and g.amendment_extras is None
        assert (g.chapter_number, g.part_title, g.subparagraph_title) == (None, None, None)
    assert groups[0].elements[0] is e[1]
    assert group_annex([el("body"), el("explanation")]) == []


def test_content_before_the_first_heading_is_kept() -> None:
    e = [el("annex", "tabel"), el("body"), el("annex_header", "LAMPIRAN II", annex_number="II"), el("annex"),
         el("annex_header", "LAMPIRAN III", annex_number="III")]
    assert ids(group_annex(e), e) == [(None, [0, 2, 3]), (None, [4])]
    assert [g.annex_number for g in group_annex(e)] == ["II", "III"]
    # Without any heading the content still forms a group.
    lone = [el("annex", "tabel")]
    assert ids(group_annex(lone), lone) == [(None, [0])]
