"""PDFParser on elements that the PyMuPDF block and span loaders read from a generated PDF."""

from __future__ import annotations

import importlib

import pytest

pymupdf = pytest.importorskip("pymupdf")

from vorn_tavrine.parser.document.pdf_parser import PDFParser  # noqa: E402

BODY = ("The quarterly figures show a steady increase in revenue across all regions, "
        "driven mostly by new contracts and a lower churn rate than expected. ") * 3
PAGES = 4


@pytest.fixture(scope="module")
def report_pdf(tmp_path_factory):
    """Four A4 pages: running header, title on page 1, a bold section heading, two body
    paragraphs, a small footnote near the foot and a page number in the footer band."""
    path = tmp_path_factory.mktemp("pdf") / "report.pdf"
    doc = pymupdf.open()
    for number in range(1, PAGES + 1):
        page = doc.new_page(width=595, height=842)
        page.insert_text((72, 40), "Annual Report 2024 - Internal", fontsize=9, fontname="helv")
        if number == 1:
            page.insert_text((72, 90), "Company Results", fontsize=22, fontname="hebo")
        # Below the header band: a heading that recurs at one height is not a running header.
        page.insert_text((72, 140), f"Section {number}", fontsize=14, fontname="hebo")
        y = 160
        page.insert_textbox(pymupdf.Rect(72, y, 523, y + 200), BODY, fontsize=11, fontname="helv")
        page.insert_textbox(pymupdf.Rect(72, y + 220, 523, y + 420), BODY, fontsize=11, fontname="helv")
        page.insert_text((72, 760), f"{number} Source: internal accounting, unaudited.", fontsize=8,
                         fontname="helv")
        page.insert_text((290, 815), str(number), fontsize=9, fontname="helv")
    doc.save(path)
    doc.close()
    return str(path)


def load_with(module, cls, path):
    try:
        loader_cls = getattr(importlib.import_module(module), cls)
    except (ImportError, AttributeError) as exc:
        pytest.skip(f"{module}.{cls} is not available: {exc}")
    return loader_cls().load(path)


def classify(text):
    if text.startswith("Annual Report"):
        return "header"
    if text.startswith("Company Results"):
        return "title"
    if text.startswith("Section"):
        return "heading 1"
    if text[:1].isdigit() and "Source" in text:
        return "footnote"
    if text.strip().isdigit():
        return "footer"
    return "paragraph"


@pytest.mark.parametrize(
    ("module", "cls"),
    [
        ("vorn_tavrine.loader.pdf.pymupdf_loader", "PyMuPDFLoader"),
        ("vorn_tavrine.loader.pdf.pymupdf_span_loader", "PyMuPDFSpanLoader"),
    ],
)
def test_structures_of_a_generated_report(report_pdf, module, cls):
    loaded = load_with(module, cls, report_pdf)
    text_elements = [e for e in loaded if e["structure"] == "uncategorized"]
    assert text_elements, "the loader found no text"
    parsed = PDFParser().parse(loaded)
    assert len(parsed) == len(loaded)
    got = [(e["text"], e["structure"]) for e in parsed if e["structure"] not in ("image", "page")]
    expected = [(text, classify(text)) for text, _ in got]
    assert got == expected
    found = {structure for _, structure in got}
    assert {"header", "title", "heading 1", "paragraph", "footnote", "footer"} <= found
    assert sum(structure == "footer" for _, structure in got) == PAGES
