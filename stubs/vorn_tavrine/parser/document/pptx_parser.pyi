"""
The PPTX parser: titles, paragraphs and footers from slide placeholder types.
"""

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


class PPTXParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives slide-deck elements their structure from the placeholder type and drops blank elements.
    """

    def __init__(self) -> None: ...

    def parse(self, loaded_elements: object | None, **kwargs) -> object: ...
