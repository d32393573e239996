import logging
from typing import Any

from vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption import (
    BaseImageToCaption
)

import vorn_tavrine.data_generator.base_data_generator
from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.model.element import Element as Element
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)


logger: logging.Logger = ...

PAGE: str = 'page'

IMAGE: str = 'image'

class ImageCaptionDataGenerator(vorn_tavrine.data_generator.base_data_generator.BaseDataGenerator):
    """
    Captions the image elements of a document with a host-built image-to-caption converter.
    """

    DEFAULT_ELEMENT_PROCESSING_LIMIT: int = 100

    def __init__(self, image_to_caption: BaseImageToCaption) -> None:
        """Stores the converter."""

    def generate(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]:
        """
        Returns new element mappings in input order, each image element with a caption in its place.

        Options (keyword arguments): ``image_format_func`` (default None): makes the captioned text from (caption text, element); ``element_processing_limit`` (default DEFAULT_ELEMENT_PROCESSING_LIMIT, also for None, 0 or less): images captioned at once; ``use_image_text_as_context`` (default False): the page text stands in for a missing image description.
        """
