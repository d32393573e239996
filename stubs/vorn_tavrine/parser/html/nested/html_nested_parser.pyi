from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser
from vorn_tavrine.parser.html.nested.html_json_processor import (
    HTMLJsonProcessor as HTMLJsonProcessor
)


class HTMLNestedParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Parses the nested HTML loader's node list of a page into structured element mappings.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        The page's elements as mappings, title first; an empty list when the page fails.

        No options are read.
        """
