from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser
from vorn_tavrine.utils.image_utils import (
    prepare_image_bytes_for_pil as prepare_image_bytes_for_pil
)


PNG_SIGNATURE: bytes = ...

class ImagePngRepairParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Repairs base64 PNG image media that the imaging library cannot open because of their zTXt chunks.
    """

    def __init__(self) -> None:
        """Creates the logger."""

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns new element mappings whose base64 PNG images open with the imaging library where removing their zTXt chunks makes them open; every element leaves with a "media" list.

        No options are read.
        """
