from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.docx.python_docx_loader import (
    PythonDOCXLoader as PythonDOCXLoader
)
from vorn_tavrine.model.element import Element as Element


TABLE: str = 'table'

class PythonDOCXTableLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Gives the table elements of an earlier DOCX loader the python-docx reading of the same tables.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Replaces the text and metadata of each earlier table element by those of the matching python-docx table; without earlier elements, returns the python-docx tables.

        Options (keyword arguments): ``original_source`` (default None): the source recorded in the metadata, when given and not empty.
        """
