"""
The XLSX parser: trimmed worksheet tables in Markdown, with worksheet names as captions.
"""

import re
from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


DEFAULT_SHEET_NAME_PATTERN: re.Pattern = ...

class XLSXParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Trims worksheet tables, renders them as Markdown and captions them with their worksheet names.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Renders every element's `raw_table`, trimmed of blank outer rows and columns, as its text (a
        Markdown table, under the sheet name unless it is a default one). No options.
        """
