"""
The Google Docs JSON parser: titles and headings from the paragraphs' named styles.
"""

from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


class GoogleDocsJSONParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives Google Docs elements their structure from the named style and drops blank elements.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Structures uncategorized elements from their Google Docs named style (through
        `_map_named_style_to_structure`) and drops the elements whose text is blank. No options.
        """
