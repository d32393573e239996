"""Image-to-caption converters."""

from vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption import BaseImageToCaption
from vorn_multimodal.modality_converter.image_to_text.image_to_caption.lm_based_image_to_caption import (
    LMBasedImageToCaption,
)

__all__ = ["BaseImageToCaption", "LMBasedImageToCaption"]
