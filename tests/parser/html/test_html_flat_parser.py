from __future__ import annotations

import pytest

from vorn_tavrine.parser.html import HTMLFlatParser
from vorn_tavrine.parser.base_parser import BaseParser


@pytest.mark.parametrize(
    ("tags", "structure"),
    [
        (["body", "header", "h1"], "header"),
        (["body", "div", "h2", "a"], "heading 2"),
        (["body", "footer", "table"], "footer"),
        (["body", "table"], "table"),
        (["title"], "title"),
        (["body", "table", "tr", "td", "img"], "image"),
        (["body", "header", "svg"], "image"),
        (["body", "video"], "video"),
        (["body", "div", "audio"], "audio"),
        (["body", "iframe"], "paragraph"),
        (["body", "embed"], "paragraph"),
        (["body", "div", "p"], "paragraph"),
        (["body", "ul", "li"], "paragraph"),
        (["BODY", "H1"], "paragraph"),
        (["body", "IMG"], "paragraph"),
        ([], "paragraph"),
        (None, "paragraph"),
    ],
)
def test_structure_from_tag_path(tags, structure):
    metadata = {"source": "s"} if tags is None else {"html_tags": tags}
    element = {"text": "x", "structure": "table", "metadata": metadata}
    elements = [element]
    result = HTMLFlatParser().parse(elements, anything=1)
    assert result is elements and result[0] is element
    assert element == {"text": "x", "structure": structure, "metadata": metadata}


def test_empty_list_and_contract():
    elements = []
    assert HTMLFlatParser().parse(elements) is elements
    assert isinstance(HTMLFlatParser(), BaseParser)


@pytest.mark.parametrize(
    ("bad", "error"),
    [({"text": "x"}, KeyError), ({"text": "x", "metadata": ["body"]}, AttributeError), ("text", TypeError)],
)
def test_bad_elements_fail_after_earlier_ones_were_set(bad, error):
    good = {"text": "a", "metadata": {"html_tags": ["body", "h3"]}}
    with pytest.raises(error):
        HTMLFlatParser().parse([good, bad])
    assert good["structure"] == "heading 3"
    if isinstance(bad, dict):
        assert bad["structure"] == "paragraph"


def test_flat_loader_output(tmp_path):
    from vorn_tavrine.loader.html.flat.html_flat_loader import HTMLFlatLoader

    page = tmp_path / "p.html"
    page.write_text(
        "<html><head><title>T</title></head><body><header><h1>Top</h1></header>"
        "<div><h2>Sub <a href='/x'>link</a></h2><p>Body text</p><img src='/a.png' alt='A'></div>"
        "<table><tr><td>c</td></tr></table><footer>Foot</footer></body></html>"
    )
    elements = HTMLFlatParser().parse(HTMLFlatLoader().load(str(page)))
    by_text = {e["text"]: e["structure"] for e in elements}
    assert by_text.get("Top") == "header"
    assert by_text.get("Body text") == "paragraph"
    assert by_text.get("Foot") == "footer"
    assert "image" in by_text.values() and "table" in by_text.values()
