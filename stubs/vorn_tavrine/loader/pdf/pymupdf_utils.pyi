"""PyMuPDF page and image utilities of the PDF loaders."""

from vorn_tavrine.loader.pdf.pdf_loader_utils import (
    bbox_to_coordinates as bbox_to_coordinates
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.utils.image_utils import (
    prepare_image_bytes_for_pil as prepare_image_bytes_for_pil
)


IMAGE: str = 'image'

def fix_image_with_transform(image_bytes: object | None, transform: object | None) -> bytes:
    """
    Redraws an image the way its placement matrix shows it on the page; returns PNG bytes.
    """

def extract_image_element(image_instance: object | None, page_idx: object | None, element_metadata: object | None, page_layout_width: object | None, page_layout_height: object | None) -> object:
    """
    The image element of one image block of a page, or None for an empty image.
    """

def find_related_link(text_rect: object | None, links: object | None) -> object:
    """The first link whose inner area meets the text rectangle, or None."""

def convert_page_to_image_base64(page: object | None, dpi: object | None = 150) -> str:
    """Renders a page as a PNG image, returned as base64 text."""

def create_page_element(page_image_base64: object | None, page_number: object | None, page: object | None, base_element_metadata: object | None, structure: object | None = 'image') -> object:
    """An element holding the image of a whole page."""
