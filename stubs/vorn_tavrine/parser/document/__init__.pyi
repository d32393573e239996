"""
Document parsers for DOCX, Google Docs, PDF, PPTX, TXT and XLSX elements.
"""

from vorn_tavrine.parser.document.docx_parser import (
    DOCXParser as DOCXParser
)
from vorn_tavrine.parser.document.google_docs_json_parser import (
    GoogleDocsJSONParser as GoogleDocsJSONParser
)
from vorn_tavrine.parser.document.pdf_parser import (
    PDFParser as PDFParser
)
from vorn_tavrine.parser.document.pptx_parser import (
    PPTXParser as PPTXParser
)
from vorn_tavrine.parser.document.txt_parser import (
    TXTParser as TXTParser
)
from vorn_tavrine.parser.document.xlsx_parser import (
    XLSXParser as XLSXParser
)


__all__: list = ['DOCXParser', 'GoogleDocsJSONParser', 'PDFParser', 'PPTXParser', 'TXTParser', 'XLSXParser']
