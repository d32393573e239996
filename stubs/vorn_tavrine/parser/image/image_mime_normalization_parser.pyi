from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


SUPPORTED_TARGET_MIME_TYPES: set = ...

INKSCAPE_TIMEOUT_SECONDS: int = 60

class ImageMIMENormalizationParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Rewrites base64 image media of types the host does not accept as PNG or JPEG.
    """

    def __init__(self, target_mime_type: str = 'image/png', supported_mime_types: set[str] | None = None) -> None:
        """
        Sets the target type ("image/png" or "image/jpeg", else ValueError) and the accepted types, which always include the target.
        """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns new element mappings whose base64 images of unaccepted types are converted to the target type; every element leaves with a "media" list.

        No options are read.
        """
