"""Shared helpers of the flat HTML loader tests."""

from __future__ import annotations

from parsel import Selector

from vorn_tavrine.model import ElementMetadata

HEAD = {"source": "https://example.org/articles/news/1", "source_type": "html", "loaded_datetime": "2024-05-06 07:08:09"}


def node(html, css):
    """The first node of a page fragment that the CSS query selects."""
    return Selector(text=f"<html><body>{html}</body></html>").css(css)[0]


def page_head():
    return ElementMetadata(**HEAD)


def nested_tables(levels, rows=1):
    """`levels` tables, each in a cell of the one around it; `rows` siblings at every level."""
    open_ = "".join(f"<table><tr><th>h{i}</th></tr>" + f"<tr><td>s{i}</td></tr>" * (rows - 1) + f"<tr><td>a{i}</td><td>"
                    for i in range(levels))
    return "<html><body>" + open_ + "inner" + "</td></tr></table>" * levels + "</body></html>"
