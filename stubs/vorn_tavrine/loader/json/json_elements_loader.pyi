from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.model.element import Element as Element


JSON: str = 'json'

class JSONElementsLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a stored element list back into element mappings, optionally under a new file id.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        The element mappings stored in the element-list file at `source` (a JSON array of element
        mappings), normalised by the element model; `loaded_elements` is not read.

        Options (keyword arguments):
          file_id (default None): when given and not empty, every element's `file_id` becomes it, and
            its chunk id and chunk links built from the old file id are rewritten to start with it.
        """
