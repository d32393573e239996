from typing import Any

import vorn_tavrine.loader.base_loader
from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.loader_utils import (
    create_base_element_metadata as create_base_element_metadata
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.utils.image_utils import (
    prepare_image_bytes_for_pil as prepare_image_bytes_for_pil
)


IMAGE: str = 'image'

IMAGE_TYPE: str = 'image'

MAX_TOTAL_FRAME_PIXELS: int = 1073741824

class ImageLoader(vorn_tavrine.loader.base_loader.BaseLoader):
    """
    Loads a standalone image file into image elements with the picture embedded as base64 media: one element for a single-frame image, one per frame for a multi-frame image.
    """

    def __init__(self) -> None:
        """Sets the logger, named after the concrete class."""

    def load(self, source: str, loaded_elements: list[dict[str, Any]] | None = None, **kwargs: Any) -> list[dict[str, Any]]:
        """
        Loads the image file into one image element per frame.

        Raises FileNotFoundError when nothing exists at the path, ValueError when the file's sniffed type is not an image, and the imaging library's own error (identification, truncation, DecompressionBombError) when it cannot read the image.

        Options (keyword arguments): ``original_source`` (default None): the source recorded in the metadata, when given and not empty.
        """

    def is_image_file(self, source: str) -> bool:
        """
        Whether the MIME type libmagic sniffs from the file's content begins with "image/"; False when sniffing fails.
        """
