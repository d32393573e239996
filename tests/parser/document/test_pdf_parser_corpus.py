"""PDFParser on the shared corpus: body lines that recur at one height stay body text."""

from __future__ import annotations

import pytest
from corpus import CORPUS as SHARED, require

from vorn_tavrine.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader
from vorn_tavrine.parser.document.pdf_parser import PDFParser

CORPUS = SHARED / "pdf"


def running_characters(name, loader_cls):
    path = require(CORPUS / name)
    parsed = PDFParser().parse(loader_cls().load(str(path)))
    return sum(len(e["text"]) for e in parsed if e["structure"] in ("header", "footer")), parsed


@pytest.mark.parametrize("loader_cls", [PyMuPDFLoader, PyMuPDFSpanLoader])
def test_page_titles_of_two_pages_are_not_running_headers(loader_cls):
    marked, parsed = running_characters("hello_structure.pdf", loader_cls)
    assert marked == 0
    assert "Hello World" in [e["text"] for e in parsed]


@pytest.mark.parametrize(("name", "loader_cls", "most"), [
    ("WARN-Report-for-7-1-2015-to-03-25-2016.pdf", PyMuPDFLoader, 0),
    ("issue-33-lorem-ipsum.pdf", PyMuPDFSpanLoader, 2),  # the page number alone
])
def test_body_text_no_longer_lost_to_headers_and_footers(name, loader_cls, most):
    marked, _ = running_characters(name, loader_cls)
    assert marked <= most
