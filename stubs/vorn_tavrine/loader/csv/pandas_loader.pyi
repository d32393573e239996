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

CSV: str = 'csv'

CSV_VARIANTS: list = ['csv', 'tsv', 'psv', 'ssv']

MAX_FILE_SIZE: int = 536870912

MAX_COLUMNS: int = 16384

class PandasLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a delimited text file (CSV, TSV, PSV, SSV) into one table element.
    """

    def __init__(self) -> None:
        """Sets the logger, named after the concrete class."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Loads the delimited text file into one table element.

        Options (keyword arguments): ``original_source`` (default None): the source recorded in the metadata, when given and not empty; ``sep`` (default None): the separator, detected when None; ``encoding`` (default "utf-8"): the text encoding; ``header`` (default None): the 0-based row number of the header row, None for a file without one.
        """
