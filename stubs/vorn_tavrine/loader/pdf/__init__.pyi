"""
PDF loaders:

- PDFPageLoader: one page element per page, with the page's text and media; belongs last in a PDF loader chain.
- PyMuPDFLoader: text by block, and images (PyMuPDF).
- PyMuPDFSpanLoader: text by span, and images (PyMuPDF).
"""

from vorn_tavrine.loader.pdf.pdf_page_loader import (
    PDFPageLoader as PDFPageLoader
)
from vorn_tavrine.loader.pdf.pymupdf_loader import (
    PyMuPDFLoader as PyMuPDFLoader
)
from vorn_tavrine.loader.pdf.pymupdf_span_loader import (
    PyMuPDFSpanLoader as PyMuPDFSpanLoader
)


__all__: list = ['PDFPageLoader', 'PyMuPDFLoader', 'PyMuPDFSpanLoader']
