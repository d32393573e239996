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

TRELLAN: str = 'trellan'

class TrellanJSONLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """Loads a Trellan data file into one table element per record."""

    def __init__(self) -> None:
        """Creates the loader's logger."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One table element mapping per record (object) of the "data" list of the Trellan data file at
        `source`, in order: one "column: value" line per column, and `raw_table` [columns, values];
        `loaded_elements` is not read.

        Options (keyword arguments):
          schema (default None): the list of column names to show, in order; None shows every key of
            every record in first-seen order.
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """
