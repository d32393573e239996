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


PPTX: str = 'pptx'

UNTITLED_CHART: str = 'Untitled Chart'

class PythonPPTXLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a PPTX presentation into text, table, chart and picture elements, slide by slide.
    """

    def __init__(self, include_hidden_slides: bool = False) -> None:
        """
        Stores `include_hidden_slides` (whether hidden slides are loaded) and creates the logger.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        The element mappings of the PPTX file at `source`, slide by slide: text, table, chart and picture
        elements of every shape (group shapes walked in order); `loaded_elements` is not read.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """
