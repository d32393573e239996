from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


UNCATEGORIZED_TEXT: str = 'uncategorized'

PARAGRAPH: str = 'paragraph'

TITLE: str = 'title'

HEADING: tuple = ...

MAX_HEADING_LEVEL: int = 6

HEADER: str = 'header'

FOOTER: str = 'footer'

FOOTNOTE: str = 'footnote'

IMAGE: str = 'image'

TABLE: str = 'table'

HEADER_THRESHOLD_POSITION: int = 100

FOOTER_THRESHOLD_POSITION: int = 75

FOOTNOTE_POSITION_RATIO: float = 0.75

class PDFParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Parser for PDF elements: structures from font styles, positions and layout labels.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Structures PDF elements: titles, headings and paragraphs from their font styles, running
        headers and footers from their positions across pages, footnotes, then the layout `role` and
        `class_name` labels of document-AI and OCR loaders (a known class name wins over a role).

        Options (keyword arguments):
          header_footer_tolerance (default 0): the largest difference in bottom and in top (layout
            units) at which texts on other pages count as the same running header or footer.
        """
