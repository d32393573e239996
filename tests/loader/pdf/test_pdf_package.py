"""The PDF loader package and a robustness pass over real PDFs."""

from __future__ import annotations

import importlib

import pymupdf
import pytest
from corpus import corpus_files

import vorn_tavrine.loader.pdf as pdf_pkg
from vorn_tavrine.loader.base_loader import BaseLoader

# The export order; loaders of later work join this list in their place.
FINAL_ORDER = [
    "AdobePDFExtractLoader", "AzureAIDocumentIntelligenceLoader", "AzureAIDocumentIntelligenceRawLoader",
    "KESTOVisionOCRLayoutLoader", "KESTOVisionOCRLoader", "KESTOVisionOCRRawLoader", "PDFMinerLoader",
    "PDFPageLoader", "PDFMinerWordLoader", "PDFPlumberLoader", "PyMuPDFLoader", "PyMuPDFSpanLoader",
    "TabulaLoader", "TextInjectPDFPlumberLoader",
]
MODULES = {"PDFPageLoader": "pdf_page_loader", "PyMuPDFLoader": "pymupdf_loader",
           "PyMuPDFSpanLoader": "pymupdf_span_loader"}
MODULES.update({"PDFMinerLoader": "pdf_miner_loader", "PDFMinerWordLoader": "pdf_miner_word_loader",
                "PDFPlumberLoader": "pdf_plumber_loader", "TabulaLoader": "tabula_loader",
                "TextInjectPDFPlumberLoader": "text_inject_pdf_plumber_loader"})

def test_exports_follow_the_package_order():
    exported = pdf_pkg.__all__
    assert {"PDFPageLoader", "PyMuPDFLoader", "PyMuPDFSpanLoader"} <= set(exported)
    assert exported == [name for name in FINAL_ORDER if name in exported]
    for name in exported:
        cls = getattr(pdf_pkg, name)
        assert issubclass(cls, BaseLoader)
        if name in MODULES:
            assert cls is getattr(importlib.import_module(f"vorn_tavrine.loader.pdf.{MODULES[name]}"), name)
    for helper in ("merge_loaded_elements_by_coordinates", "bbox_to_coordinates", "convert_page_to_image_base64",
                   "create_page_element", "find_related_link", "extract_image_element"):
        assert helper not in exported
    assert "last" in pdf_pkg.__doc__


CORPUS_FILES = corpus_files("pdf", "*.pdf")


@pytest.mark.skipif(not CORPUS_FILES, reason="shared PDF corpus not present")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda p: p.name)
def test_corpus_pdfs_load_or_fail_cleanly(path):
    from vorn_tavrine.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader

    for loader in (PyMuPDFLoader(page_dpi=20), PyMuPDFSpanLoader(page_dpi=20)):
        try:
            result = loader.load(str(path))
        except ValueError as error:  # an encrypted file cannot be read without its password
            assert path.name == "password-example.pdf", error
            continue
        with pymupdf.open(str(path)) as doc:
            pages = doc.page_count
        assert {e["metadata"]["page_number"] for e in result} == set(range(1, pages + 1))
        for e in result:
            left, right, bottom, top = e["metadata"]["coordinates"]
            assert e["metadata"]["layout_width"] > 0 and e["metadata"]["layout_height"] > 0
            assert e["structure"] in ("uncategorized", "image")
            if e["structure"] == "uncategorized" and isinstance(loader, PyMuPDFLoader):
                assert e["text"] == e["text"].strip() != ""
