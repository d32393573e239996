"""
The XLSX parser: trimmed worksheet tables in Markdown, with worksheet names as captions.
"""

import re

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


DEFAULT_SHEET_NAME_PATTERN: re.Pattern = ...

class XLSXParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Trims worksheet tables, renders them as Markdown and captions them with their worksheet names.
    """

    def parse(self, loaded_elements: object | None, **kwargs) -> object: ...
