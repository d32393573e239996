"""Both HTML loaders over the real pages of the shared corpus."""

from __future__ import annotations

import uuid
from unittest import mock

import pytest
from corpus import corpus_files
from parsel import Selector

from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader
from vorn_tavrine.loader.html.flat import html_flat_loader

PAGES = corpus_files("html", "*.html")


def nested_texts(nodes):
    for node in nodes:
        content = node.get("content")
        if node.get("tag") == "text":
            yield content
        elif node.get("tag") == "table":
            for row in content[0]["table_content"]:
                yield from row
        elif isinstance(content, list):
            yield from nested_texts(c for c in content if isinstance(c, dict) and "tag" in c)


def code_snippets(selector):
    """Longer lines of script and style code, which must never show up as page text."""
    snippets = []
    for code in selector.css("body script::text, body style::text").getall():
        for line in code.splitlines():
            line = line.strip()
            if len(line) > 40 and any(ch in line for ch in "{};="):
                snippets.append(line)
    return snippets[:20]


@pytest.mark.skipif(not PAGES, reason="shared HTML corpus not present")
@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_real_page(page):
    raw = page.read_text(encoding="utf-8")
    selector = Selector(text=raw)
    flat = HTMLFlatLoader().load(str(page))
    nested = HTMLNestedLoader().load(str(page))

    title = selector.css("title::text").get()
    if title and title.strip():
        assert flat[0]["structure"] == "title" and flat[0]["text"] == title.strip()
        assert nested[0]["metadata"]["title"] == title.strip()

    # every table that is not inside another table gives at least one table element
    outer_tables = selector.xpath("//body//table[not(ancestor::table)]")
    with_rows = [t for t in outer_tables if t.xpath(".//tr[td or th]")]
    assert sum(e["structure"] == "table" for e in flat) >= len(with_rows)

    flat_text = "\n".join(e["text"] for e in flat)
    nested_text = "\n".join(nested_texts(nested))
    words = [w for w in " ".join(selector.css("body p::text").getall()).split() if len(w) > 3][:200]
    if words:
        hits = sum(w in flat_text for w in words)
        assert hits >= 0.9 * len(words)
        assert sum(w in nested_text for w in words) >= 0.9 * len(words)

    for snippet in code_snippets(selector):
        assert snippet not in flat_text and snippet not in nested_text
    for element in flat:
        assert not {"script", "style"} & set(element["metadata"].get("html_tags", []))


@pytest.mark.skipif(not PAGES, reason="shared HTML corpus not present")
def test_tag_names_agree_with_the_selector_library():
    """The loaders read a node's name from the parse tree; XPath name() must agree on every node."""
    from scrapy.http import HtmlResponse

    from vorn_tavrine.loader.html.nested import html_nested_base_handler, html_nested_element_handler

    checked = 0
    for page in PAGES[::3]:
        response = HtmlResponse(url="result", body=page.read_text(encoding="utf-8"), encoding="utf-8")
        for node in response.xpath("//body//* | //body//text()"):
            expected = node.xpath("name()").get()
            if expected is None:  # a text node
                assert html_nested_base_handler.is_base_element(node, None) is True
                continue
            assert html_nested_element_handler.get_element(node)["tag"] == expected
            checked += 1
    assert checked > 1000


def _flat_mappings(raw):
    """The flat loader's mappings of a page, media ids numbered from one in the order they are made."""
    counter = iter(range(1, 1 << 30))
    with mock.patch("uuid.uuid4", side_effect=lambda: uuid.UUID(int=next(counter))):
        return HTMLFlatLoader._load_from_html_string("result", raw, None, dict(FIXED_HEAD))


FIXED_HEAD = {"source_type": "html", "source": "https://example.org/dir/page.html", "loaded_datetime": "2024-05-01"}


@pytest.mark.skipif(not PAGES, reason="shared HTML corpus not present")
@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_flat_page_converted_as_it_walks_equals_the_whole_list(page):
    """Converting the body's elements as they become final gives what converting the walk's whole list gives."""
    raw = page.read_text(encoding="utf-8")
    streamed = _flat_mappings(raw)
    # A forwarding replacement of a step the walk calls makes the loader take
    # the walk's whole list of elements.
    own_merge = html_flat_loader.merge_html_elements
    with mock.patch.object(html_flat_loader, "merge_html_elements", lambda *args: own_merge(*args)):
        listed = _flat_mappings(raw)
    assert streamed == listed and streamed
