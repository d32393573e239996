from typing import Any

import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser
from vorn_tavrine.utils.html_constants import (
    HTMLTags as HTMLTags,
    ItemDataKeys as ItemDataKeys,
    Structure as Structure
)


PARAGRAPH: str = 'paragraph'

class HTMLFlatParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Gives each element of the flat HTML loader the structure its tag path names.
    """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Sets "structure" in every element mapping from its metadata "html_tags" and returns the same list.

        No options are read.
        """
