"""PDF fixtures, drawn with PyMuPDF inside the tests."""

from __future__ import annotations

import pymupdf
import pytest
from pdf_fixtures import URL, png_bytes, save


@pytest.fixture
def text_pdf(tmp_path) -> str:
    """Page 1: a bold title, a two-line paragraph, a linked word; page 2: blank; page 3: only blanks."""
    doc = pymupdf.open()
    page = doc.new_page(width=595.28, height=841.89)
    page.insert_text((72, 72), "Annual Report", fontsize=20, fontname="hebo")
    page.insert_text((72, 120), "First line of text", fontsize=10.5, fontname="helv")
    page.insert_text((72, 133), "second line here", fontsize=10.5, fontname="helv")
    page.insert_text((72, 200), "Visit", fontsize=11.5, fontname="helv", color=(1, 0, 0))
    page.insert_link({"kind": pymupdf.LINK_URI, "from": pymupdf.Rect(70, 188, 100, 204), "uri": URL})
    doc.new_page()
    blank = doc.new_page()
    blank.insert_text((72, 72), "   ", fontsize=12)
    # A jump inside the document, over the title, is never matched.
    doc[0].insert_link({"kind": pymupdf.LINK_GOTO, "from": pymupdf.Rect(70, 50, 300, 80), "page": 1})
    return save(doc, tmp_path / "text.pdf")


@pytest.fixture
def image_pdf(tmp_path) -> str:
    """One page: a placed PNG, the same PNG turned a quarter, a JPEG, and a line of text."""
    doc = pymupdf.open()
    page = doc.new_page()
    page.insert_image(pymupdf.Rect(100, 100, 180, 140), stream=png_bytes())
    page.insert_image(pymupdf.Rect(300, 100, 340, 180), stream=png_bytes(), rotate=90)
    page.insert_text((72, 300), "Caption", fontsize=9)
    return save(doc, tmp_path / "images.pdf")


@pytest.fixture
def running_pdf(tmp_path) -> str:
    """Three pages with a repeated header and footer and one body line each."""
    doc = pymupdf.open()
    for n in range(1, 4):
        page = doc.new_page()
        page.insert_text((72, 40), "ACME Corp confidential", fontsize=8)
        page.insert_text((72, 300), f"Body of page {n}", fontsize=11)
        page.insert_text((290, 820), f"Page {n}", fontsize=8)
    return save(doc, tmp_path / "running.pdf")


@pytest.fixture(scope="session")
def _service_server():
    from service_server import ScriptedServer

    server = ScriptedServer().start()
    yield server
    server.stop()


@pytest.fixture
def service(_service_server):
    """The scripted loopback service, cleared for the test."""
    _service_server.reset(lambda request: (404, {}, b""))
    return _service_server
