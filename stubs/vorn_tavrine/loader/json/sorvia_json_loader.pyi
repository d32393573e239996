from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


TABLE: str = 'table'

UNCATEGORIZED_TEXT: str = 'uncategorized'

SORVIA: str = 'sorvia'

class SorviaJSONLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a Sorvia page file into a table element of its extracted fields and a Markdown text element.
    """

    def __init__(self, include_json: bool = True, include_markdown: bool = True) -> None:
        """
        `include_json`: build the table element of the page's "json" fields; `include_markdown`:
        build the text element of its "markdown".
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        The elements of the Sorvia page file at `source`: a table element of its "json" fields (when
        `include_json`), then a text element of its "markdown" (when `include_markdown`), both with the
        page's "source" (else the file's name) and its "fetched_at" time (else the time of loading).
        `loaded_elements` and every option are not read.
        """
