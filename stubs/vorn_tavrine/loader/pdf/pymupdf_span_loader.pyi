from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata,
    validate_file_extension as validate_file_extension
)
from vorn_tavrine.loader.pdf.pdf_loader_utils import (
    bbox_to_coordinates as bbox_to_coordinates
)
from vorn_tavrine.loader.pdf.pymupdf_utils import (
    convert_page_to_image_base64 as convert_page_to_image_base64,
    create_page_element as create_page_element,
    extract_image_element as extract_image_element,
    find_related_link as find_related_link
)
from vorn_tavrine.model.element import Element as Element


IMAGE: str = 'image'

UNCATEGORIZED_TEXT: str = 'uncategorized'

PDF: str = 'pdf'

class PyMuPDFSpanLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a PDF file with PyMuPDF: one element per text span with its own font, size, colour and box,
    one element per embedded image, and an image of the whole page for a page that yields neither.
    """

    def __init__(self, fallback_to_image: bool = True, page_dpi: int = 150) -> None:
        """
        Stores the settings: `fallback_to_image`, whether a page that yields no element becomes an image
        of the page, and `page_dpi`, the resolution of that image in dots per inch.
        """

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Loads the PDF file at `source` page by page and returns its element mappings; `loaded_elements`
        is not read. A page that yields no element becomes one image of the page when `fallback_to_image`
        is set.

        Options (keyword arguments; all are passed on to the page and text steps):
          original_source (default absent): when given and not empty, the `source` recorded in the
            metadata instead of `source`.
          hyperlink_as_markdown (default True): a span that meets a link is written "[text](uri)".
          sort_elements (default None): called with each page's list of Element records; what it
            returns replaces the page's list.
        """
