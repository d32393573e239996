import logging
from typing import Any

from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser


logger: logging.Logger = ...

IMAGE: str = 'image'

class ImagePlainSmallFilterParser(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Drops image elements that are smaller than a minimum size or whose image is plain.
    """

    def __init__(self, min_width: int = 4, min_height: int = 4, contrast_threshold: float = 0.05) -> None:
        """
        Stores the minimum width and height (in coordinate units) and the contrast ratio at or below which an image counts as plain.
        """

    def parse(self, loaded_elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns new element mappings without the image elements that are plain or too small, in input order.

        No options are read.
        """
