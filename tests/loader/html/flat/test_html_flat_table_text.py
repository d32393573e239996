"""The flat loader's table text, rendered by the core renderer, against the data-frame library's own rendering.

The library path is forced by wrapping the table library's entry point, which the renderer only stands in for
while it is the original.
"""

from __future__ import annotations

import random
import re
from unittest import mock

import pytest
import tabulate

from corpus import corpus_files
from flat_helpers import HEAD

from vorn_tavrine.loader.html import HTMLFlatLoader

TABLE_PAGES = [p for p in corpus_files("html", "*.html", recursive=True)
               if "<table" in p.read_text(encoding="utf-8", errors="replace")]


MEDIA_ID = re.compile(r"\b[0-9a-f]{32}\b")


def table_texts(page):
    """Text and raw grid of every table element, media ids (new on every load) masked at their width."""
    elements = HTMLFlatLoader().load(page, element_metadata=dict(HEAD))
    return [MEDIA_ID.sub("#" * 32, repr((e["text"], e["metadata"].get("raw_table"))))
            for e in elements if e.get("structure") == "table"]


def through_library(page):
    with mock.patch.object(tabulate, "tabulate", side_effect=tabulate.tabulate):
        return table_texts(page)


def page_of(rows, header_cells="th"):
    head, *body = rows
    html = "<table><tr>" + "".join(f"<{header_cells}>{c}</{header_cells}>" for c in head) + "</tr>"
    html += "".join("<tr>" + "".join(f"<td>{c}</td>" for c in row) + "</tr>" for row in body)
    return f"<html><body>{html}</table></body></html>"


CELLS = ["", " ", "a", "007", "1.50", "a|b", "||", "x<br>y", "  padded  ", "a<br><br>b", "北京市", "ｶﾀｶﾅ",
         "e\u0301", "\u200b", "emoji 😀", "tab\there", "line<br>北京<br>|", "-", ":--", "\\|", "NaN", "None"]


def generated_pages(seed=7, count=60):
    rng = random.Random(seed)
    for _ in range(count):
        width, height = rng.randint(1, 4), rng.randint(1, 5)
        rows = [[rng.choice(CELLS) for _ in range(width)] for _ in range(height)]
        yield page_of(rows, rng.choice(["th", "td"]))


def test_generated_tables_render_as_the_library_renders_them():
    pages = list(generated_pages())
    # nested tables: each level's table sits in its parent's cell
    pages += ["<html><body>" + "<table><tr><th>h|x</th><td>北" * n + "y" + "</td></tr></table>" * n + "</body></html>"
              for n in (1, 2, 5, 12)]
    found = 0
    for page in pages:
        direct = table_texts(page)
        assert direct == through_library(page), page
        found += len(direct)
    assert found >= len(pages)


@pytest.mark.skipif(not TABLE_PAGES, reason="shared HTML corpus not present")
def test_corpus_tables_render_as_the_library_renders_them():
    found = 0
    for page in TABLE_PAGES:
        direct = table_texts(str(page))
        assert direct == through_library(str(page)), page.name
        found += len(direct)
    assert found >= 10


def test_a_table_the_renderer_cannot_lay_out_goes_through_the_library():
    # a control character that the width library calls unprintable
    page = page_of([["a\x07b", "c"], ["d", "e\x02"]], "th")
    assert table_texts(page) == through_library(page)
