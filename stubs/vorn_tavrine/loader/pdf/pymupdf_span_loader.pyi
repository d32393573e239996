import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
import vorn_tavrine.loader.loader_utils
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

    def __init__(self, fallback_to_image: object | None = True, page_dpi: object | None = 150) -> None: ...

    load: vorn_tavrine.loader.loader_utils._FileExtensionGuard = ...
