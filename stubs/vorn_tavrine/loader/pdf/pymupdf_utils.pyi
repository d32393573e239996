"""PyMuPDF page and image utilities of the PDF loaders."""

from collections.abc import Sequence
from typing import Any

import pymupdf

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

def fix_image_with_transform(image_bytes: bytes, transform: Sequence[float]) -> bytes:
    """
    Redraws an image the way its placement matrix (six numbers) shows it on the page; returns PNG bytes.
    """

def extract_image_element(image_instance: dict[str, Any], page_idx: int, element_metadata: ElementMetadata, page_layout_width: int, page_layout_height: int) -> Element | None:
    """
    The image element of one image block of a page (`page_idx` counts from 0), or None for an empty
    image.
    """

def find_related_link(text_rect: Sequence[float], links: list[dict[str, Any]]) -> dict[str, Any] | None:
    """
    The first link whose area, less a tenth of its size on every side, meets the text rectangle
    (x0, y0, x1, y1), or None.
    """

def convert_page_to_image_base64(page: pymupdf.Page, dpi: int = 150) -> str:
    """
    Renders a page at `dpi` dots per inch as a PNG image, returned as base64 text.
    """

def create_page_element(page_image_base64: str, page_number: int, page: pymupdf.Page, base_element_metadata: ElementMetadata, structure: str = ...) -> Element:
    """
    An element of `structure` holding the image of a whole page, its metadata covering the page.
    """
