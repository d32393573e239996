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


logger: logging.Logger = ...

DOCX: str = 'docx'

HEADER: str = 'header'

FOOTER: str = 'footer'

TABLE: str = 'table'

UNCATEGORIZED_TEXT: str = 'uncategorized'

class PythonDOCXLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a DOCX document with python-docx into header, text, table and footer elements.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Loads the DOCX document section by section: header paragraphs, body paragraphs and tables, footer paragraphs.

        Options (keyword arguments): ``original_source`` (default None): the source recorded in the metadata, when given and not empty.
        """
