from collections.abc import Callable
from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


TABLE: str = 'table'

PARAGRAPH: str = 'paragraph'

TITLE: str = 'title'

UNCATEGORIZED_TEXT: str = 'uncategorized'

HEADING: tuple = ...

TABLE_AND_CAPTION_STRUCTURE: list = ...

UPPER_ELEMENT_IS_CAPTION: str = 'upper_element_is_caption'

LOWER_ELEMENT_IS_CAPTION: str = 'lower_element_is_caption'

MAX_CAPTION_LENGTH: str = 'max_caption_length'

REMOVE_CAPTION_FROM_ELEMENT: str = 'remove_caption_from_element'

MAX_CAPTION_ELEMENTS: str = 'max_caption_elements'

UPPER_CAPTION_EXTRACTOR: str = 'upper_caption_extractor'

LOWER_CAPTION_EXTRACTOR: str = 'lower_caption_extractor'

def curry_upper_caption_extractor(remove_caption_from_element: bool) -> Callable[[str], tuple[str, str]]:
    """
    The default upper caption extractor: the caption is the text's last sentence; with removal the neighbour keeps the text before it, else its whole text.
    """

def curry_lower_caption_extractor(remove_caption_from_element: bool) -> Callable[[str], tuple[str, str]]:
    """
    The default lower caption extractor: the caption is the text's first sentence; with removal the neighbour keeps the text after it, else its whole text.
    """

class TableCaptionParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives table elements the text next to them as upper and lower captions.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns new element mappings with table captions attached and blank caption-structure elements dropped.

        Options (keyword arguments): ``upper_element_is_caption`` (default True), ``lower_element_is_caption`` (default False), ``max_caption_length`` (default 400), ``remove_caption_from_element`` (default False), ``max_caption_elements`` (default 1), ``upper_caption_extractor`` (default: curry_upper_caption_extractor(remove_caption_from_element)), ``lower_caption_extractor`` (default: curry_lower_caption_extractor(remove_caption_from_element)).
        """
