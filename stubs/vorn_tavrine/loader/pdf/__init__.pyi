"""
PDF loaders:

- AdobePDFExtractLoader: the files of an Adobe PDF Extract result archive.
- AzureAIDocumentIntelligenceLoader: paragraphs, tables and figures from an Azure AI Document Intelligence analysis (AzureAIDocumentIntelligenceRawLoader: the analysis result itself).
- KESTOVisionOCRLayoutLoader, KESTOVisionOCRLoader: layout-classified elements, or text and tables, from the KESTO Vision OCR service (KESTOVisionOCRRawLoader: its answer itself).
- PDFMinerLoader: text by text container (paragraph), with its dominant font (pdfminer.six); belongs first in a PDF loader chain.
- PDFMinerWordLoader: text by word, with its exact box (pdfminer.six).
- PDFPageLoader: one page element per page, with the page's text and media; belongs last in a PDF loader chain.
- PDFPlumberLoader: ruled tables (pdfplumber), merged into the earlier elements of the chain.
- PyMuPDFLoader: text by block, and images (PyMuPDF).
- PyMuPDFSpanLoader: text by span, and images (PyMuPDF).
- TabulaLoader: tables page by page (tabula-py), merged into the earlier elements of the chain.
- TextInjectPDFPlumberLoader: tables (pdfplumber) whose cells are refilled with the exact words inside them, merged into the earlier elements of the chain.
"""

from vorn_tavrine.loader.pdf.adobe_pdf_extract_loader import (
    AdobePDFExtractLoader as AdobePDFExtractLoader
)
from vorn_tavrine.loader.pdf.azure_ai_document_intelligence_loader import (
    AzureAIDocumentIntelligenceLoader as AzureAIDocumentIntelligenceLoader
)
from vorn_tavrine.loader.pdf.azure_ai_document_intelligence_raw_loader import (
    AzureAIDocumentIntelligenceRawLoader as AzureAIDocumentIntelligenceRawLoader
)
from vorn_tavrine.loader.pdf.kesto_vision_ocr_layout_loader import (
    KESTOVisionOCRLayoutLoader as KESTOVisionOCRLayoutLoader
)
from vorn_tavrine.loader.pdf.kesto_vision_ocr_loader import (
    KESTOVisionOCRLoader as KESTOVisionOCRLoader
)
from vorn_tavrine.loader.pdf.kesto_vision_ocr_raw_loader import (
    KESTOVisionOCRRawLoader as KESTOVisionOCRRawLoader
)
from vorn_tavrine.loader.pdf.pdf_miner_loader import (
    PDFMinerLoader as PDFMinerLoader
)
from vorn_tavrine.loader.pdf.pdf_miner_word_loader import (
    PDFMinerWordLoader as PDFMinerWordLoader
)
from vorn_tavrine.loader.pdf.pdf_page_loader import (
    PDFPageLoader as PDFPageLoader
)
from vorn_tavrine.loader.pdf.pdf_plumber_loader import (
    PDFPlumberLoader as PDFPlumberLoader
)
from vorn_tavrine.loader.pdf.pymupdf_loader import (
    PyMuPDFLoader as PyMuPDFLoader
)
from vorn_tavrine.loader.pdf.pymupdf_span_loader import (
    PyMuPDFSpanLoader as PyMuPDFSpanLoader
)
from vorn_tavrine.loader.pdf.tabula_loader import (
    TabulaLoader as TabulaLoader
)
from vorn_tavrine.loader.pdf.text_inject_pdf_plumber_loader import (
    TextInjectPDFPlumberLoader as TextInjectPDFPlumberLoader
)


__all__: list = ['AdobePDFExtractLoader', 'AzureAIDocumentIntelligenceLoader', 'AzureAIDocumentIntelligenceRawLoader', 'KESTOVisionOCRLayoutLoader', 'KESTOVisionOCRLoader', 'KESTOVisionOCRRawLoader', 'PDFMinerLoader', 'PDFPageLoader', 'PDFMinerWordLoader', 'PDFPlumberLoader', 'PyMuPDFLoader', 'PyMuPDFSpanLoader', 'TabulaLoader', 'TextInjectPDFPlumberLoader']
