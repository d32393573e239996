"""Both HTML loaders read a node's children from the parse tree; the selector's own children query must agree.

The query path is forced by wrapping the page selector's `css`, which the tree walk only stands in for while it
is the original. Outputs are compared whole, media ids (new on every load) masked.
"""

from __future__ import annotations

import re
from pathlib import Path
from unittest import mock

import pytest
import scrapy

from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader

CORPUS = Path(__file__).resolve().parents[3].parent / "shared" / "corpus" / "html"
if not CORPUS.is_dir():
    CORPUS = Path("/work/shared/corpus/html")
PAGES = sorted(CORPUS.rglob("*.html")) if CORPUS.is_dir() else []
HEAD = {"source": "https://example.org/a/b", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}
MEDIA_ID = re.compile(r"[0-9a-f]{32}")

GENERATED = [
    "<p>lead <b>bold</b> tail <!-- a comment --> after comment <?pi x?> after pi</p>",
    "text before <div>in div<span>in span</span>span tail</div>div tail<br>br tail",
    "<ul><li>one <img src='/a.png' alt='a'> two</li><li>three<ol><li>deep</li></ol></li></ul>",
    "<table><tr><th>h</th><td>c <a href='/x'>link</a> tail</td></tr><tr><td colspan=2>wide</td></tr></table>",
    "<div>" * 40 + "deep text" + "</div>" * 40,
    "<p>&amp; entities &lt;kept&gt; &#x4e2d;文</p><pre>  pre\n  text </pre>",
    "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg> after svg",
    "<video src='/v.mp4'></video><audio><source src='/a.mp3' type='audio/mpeg'></audio><input value='v'>",
]


def outputs(page):
    flat = HTMLFlatLoader().load(page, element_metadata=dict(HEAD))
    nested = HTMLNestedLoader().load(page, element_metadata=dict(HEAD))
    return MEDIA_ID.sub("#", repr(flat)), MEDIA_ID.sub("#", repr(nested))


def through_query(page):
    with mock.patch.object(scrapy.Selector, "css", autospec=True, side_effect=scrapy.Selector.css):
        return outputs(page)


@pytest.mark.parametrize("body", GENERATED)
def test_generated_pages_load_as_through_the_children_query(body):
    page = f"<html><head><title>t</title></head><body>{body}</body></html>"
    assert outputs(page) == through_query(page)


@pytest.mark.skipif(not PAGES, reason="shared HTML corpus not present")
def test_corpus_pages_load_as_through_the_children_query():
    for path in PAGES:
        page = path.read_text(encoding="utf-8")
        assert outputs(page) == through_query(page), path.name
