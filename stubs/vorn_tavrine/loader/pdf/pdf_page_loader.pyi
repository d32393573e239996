from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.loader.pdf.pymupdf_utils import (
    convert_page_to_image_base64 as convert_page_to_image_base64,
    create_page_element as create_page_element
)
from vorn_tavrine.model.element import Element as Element


PAGE: str = 'page'

PDF: str = 'pdf'

class PDFPageLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads one page element per PDF page, holding the rendered page; after other PDF loaders it also
    gathers the texts and media of each page's elements into its page element. It belongs last in a
    PDF loader chain.
    """

    def __init__(self, dpi: int = 150) -> None:
        """Stores `dpi`, the resolution of the page renderings in dots per inch."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns one page element per page of the PDF file at `source`, holding the rendered page; with
        `loaded_elements` (mappings from earlier PDF loaders) each page element also gathers the texts and
        media of that page's elements.

        Options (keyword arguments):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
        """
