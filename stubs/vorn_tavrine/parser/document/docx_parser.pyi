"""
The DOCX parser: titles, headings, headers and footers from paragraph style names.
"""

from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


HEADING: tuple = ...

MAX_HEADING_LEVEL: int = 6

class DOCXParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives DOCX elements their structure from the paragraph style name and drops blank elements.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Structures uncategorized elements from their paragraph style name (titles, headings, list
        items, ...) and drops the elements whose text is blank. No options.
        """
