import logging
from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    trim_table_empty_cells as trim_table_empty_cells,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


HEADER: str = 'header'

FOOTER: str = 'footer'

UNCATEGORIZED_TEXT: str = 'uncategorized'

TABLE: str = 'table'

IMAGE: str = 'image'

GOOGLE_DOCS: str = 'google_docs'

logger: logging.Logger = ...

class GoogleDocsJSONLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a Google Docs document JSON file into header, body, table, image and footer elements per tab.

    The file holds the Docs API's document resource as `documents.get` returns it with
    `includeTabsContent=true`: `documentId`, `title` and `tabs`, each tab with its `tabProperties`,
    its `childTabs` and a `documentTab` (`body`, `headers`, `footers`, `footnotes`, `lists`,
    `inlineObjects`, `positionedObjects`, `documentStyle`). A resource fetched without tabs, with
    those keys at its top level, is read as one tab.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        The element mappings of the Google Docs document JSON file at `source`, after `loaded_elements`: for
        each tab and child tab (depth-first; the document itself when it has no tabs) its header, body and
        footer elements.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """
