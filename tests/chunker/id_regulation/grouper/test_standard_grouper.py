"""Standard article grouping."""

from __future__ import annotations

import logging
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from regulation_elements import el, ids  # noqa: E402

from vorn_tavrine.chunker.id_regulation.grouper import group_by_article  # noqa: E402
from vorn_tavrine.utils.id_regulation_constants import RegulationStructure as R  # noqa: E402


def art(n, **kw):
    return el("article_header", f"Pasal {n}", article_number=n, **kw)


def test_front_matter_chapters_and_articles() -> None:
    e = [el("front_matter"), el("front_matter"), el("chapter_header", "BAB I"), el(R.CHAPTER_TITLE, "UMUM"),
         art("1", chapter_number="I", chapter_title="UMUM"), el("body"), art("2", chapter_number="I"), el("body")]
    groups = group_by_article(e)
    # The chapter's heading and title belong to the chapter, which the group
    # names; they are not part of its first article.
    assert ids(groups, e) == [(None, [0, 1]), ("1", [4, 5]), ("2", [6, 7])]
    assert (groups[1].chapter_number, groups[1].chapter_title, groups[1].part_number) == ("I", "UMUM", None)
    assert groups[0].chapter_number is None and groups[1].elements[1] is e[5]


@pytest.mark.parametrize(("roles", "expected"), [
    ([], []),
    (["a1", "body", "part_header", "part_title", "a2", "body"], [("1", [0, 1]), ("2", [4, 5])]),
    # a chapter's opening words before its first article stay with the article
    (["a1", "chapter_header", "body", "a2"], [("1", [0]), ("2", [2, 3])]),
    (["a5", "body", "a5", "body"], [("5", [0, 1, 3])]),
    (["a5", "chapter_header", "a5", "body"], [("5", [0]), ("5", [2, 3])]),
    (["body", "point_header"], [(None, [0, 1])]),
    (["body", "chapter_header", None], [(None, [0, 2]), (None, [1])]),
    (["a1", "body", "chapter_header", "part_header", "enactment_tail", "a2"], [("1", [0, 1]), (None, [2, 3])]),
    (["chapter_header", "a1"], [("1", [1])]),
    (["a1", "paragraph_header", "paragraph_title", "subparagraph_header", "subparagraph_title", "a2"],
     [("1", [0]), ("2", [5])]),
    # An unnumbered header before the first article ends the front matter;
    # what follows it waits for the next article.
    (["front_matter", "a-", "body", "a3"], [(None, [0]), ("3", [2, 3])]),
    (["front_matter", "a-", "body"], [(None, [0]), (None, [2])]),
])
def test_walk(roles: list, expected: list) -> None:
    e = [art(r[1:]) if r and r.startswith("a") and r[1:] != "-" else
         el("article_header", "Pasal") if r == "a-" else el(r) for r in roles]
    assert ids(group_by_article(e), e) == expected


def test_unnumbered_header_keeps_the_text_after_it() -> None:
    e = [art("4"), el("body", "isi 4"), el("article_header", "Pasal"), el("body", "isi tanpa nomor")]
    assert ids(group_by_article(e), e) == [("4", [0, 1]), (None, [2, 3])]
    e2 = e + [art("6"), el("body")]
    assert ids(group_by_article(e2), e2) == [("4", [0, 1]), (None, [2, 3]), ("6", [4, 5])]


def test_explanation_and_annex_groups_follow(caplog) -> None:
    e = [art("1"), el("body"), el("explanation"), el("explanation_article_header", article_number="1"),
         el("explanation_body"), el("annex_header", annex_number="I"), el("annex")]
    groups = group_by_article(e)
    assert ids(groups, e) == [("1", [0, 1]), (None, [2]), ("1", [3, 4]), (None, [5, 6])]
    assert [g.section_type for g in groups] == [None, "explanation", "explanation", "annex"]
    assert not caplog.records


@pytest.mark.parametrize("grouper", ["standard", "amendment"])
def test_printed_articles_without_an_article_group_warn(caplog, grouper) -> None:
    """Articles the tagger left out of the body (their headings in the closing block or the front matter) end
    the road in no article chunk: a warning says so. A document that prints none, or whose explanation alone
    does, stays silent."""
    from vorn_tavrine.chunker.id_regulation.grouper import group_by_article_amendment

    group = group_by_article if grouper == "standard" else group_by_article_amendment
    e = [el("front_matter", "UNDANG-UNDANG"), el("enactment_tail", "LEMBARAN NEGARA"),
         el("enactment_tail", "BAB I\nPasal 1\nIsi."), el("enactment_tail", "Pasal 2 Isi dua.")]
    with caplog.at_level(logging.WARNING):
        groups = group(e)
    assert ids(groups, e) == [(None, [0])]
    [record] = [r for r in caplog.records if "no article group" in r.getMessage()]
    assert record.levelno == logging.WARNING
    assert "2 elements print an article heading" in record.getMessage()
    assert "element 2" in record.getMessage() and "'BAB I\\nPasal 1" in record.getMessage()
    caplog.clear()
    quiet = [el("front_matter", "KEPUTUSAN"), el("body", "lihat Pasal 5 ayat (1)"),
             el("explanation", "PENJELASAN"), el("explanation_article_header", "Pasal 1")]
    with caplog.at_level(logging.WARNING):
        group(quiet)
    assert not [r for r in caplog.records if "no article group" in r.getMessage()]


def test_stop_role_with_content_left_warns(caplog) -> None:
    e = [art("1"), el("body"), el("enactment_tail", "Ditetapkan di Jakarta"), el("enactment_tail"), art("2"),
         el("body"), el("annex")]
    with caplog.at_level(logging.WARNING):
        groups = group_by_article(e)
    assert ids(groups, e) == [("1", [0, 1]), (None, [6])]
    [record] = caplog.records
    assert record.levelno == logging.WARNING
    assert "Ditetapkan di Jakarta" in record.getMessage() and "enactment_tail" in record.getMessage()
    assert "2 later article elements" in record.getMessage()
