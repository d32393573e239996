"""The TXT parser: uncategorized text lines become paragraphs."""

from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


class TXTParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives every uncategorized element of a text file the paragraph structure.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Turns every uncategorized element into a paragraph; the others keep their structure. No
        options.
        """
