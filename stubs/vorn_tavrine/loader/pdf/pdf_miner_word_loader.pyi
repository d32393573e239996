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


UNCATEGORIZED_TEXT: str = 'uncategorized'

PDF: str = 'pdf'

class PDFMinerWordLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads every word of a PDF file with pdfminer.six, one element per word with its exact box and
    dominant character style.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One uncategorized text element mapping per word of the PDF file at `source`, with the word's box
        and dominant character style: page by page, text container by text container from the top of the
        page down (then left to right), and within a container in line and character order. The text of
        a figure (a form XObject) is laid out as the page's and comes at the figure's place.
        `loaded_elements` is not read.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """
