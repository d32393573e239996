"""
The PPTX parser: titles, paragraphs and footers from slide placeholder types.
"""

from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


class PPTXParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives slide-deck elements their structure from the placeholder type and drops blank elements.
    """

    def __init__(self) -> None:
        """Creates the parser's logger."""

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Structures slide elements from their placeholder type (titles, headings) and drops the elements
        whose text is blank. No options.
        """
