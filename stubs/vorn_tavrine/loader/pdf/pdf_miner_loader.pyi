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

class PDFMinerLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads the text of a PDF file with pdfminer.six, one element per text container (paragraph),
    with its dominant character style, its position and the page's layout size.
    """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        One uncategorized text element mapping per text container that pdfminer.six finds on the pages
        of the PDF file at `source`: page by page, within a page from the top down and then from left to
        right. `loaded_elements` is not read.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """
