"""
The Google Docs JSON parser: titles and headings from the paragraphs' named styles.
"""

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


class GoogleDocsJSONParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives Google Docs elements their structure from the named style and drops blank elements.
    """

    def parse(self, loaded_elements: object | None, **kwargs) -> object: ...
