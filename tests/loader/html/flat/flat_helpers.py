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
