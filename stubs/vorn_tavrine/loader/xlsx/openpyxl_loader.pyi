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


XLSX: str = 'xlsx'

class OpenpyxlLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """Loads an XLSX workbook into one table element per worksheet."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One table element mapping per worksheet of the XLSX workbook at `source`, in workbook order (chart
        sheets skipped with a warning); `loaded_elements` is not read.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """
