"""Image-to-caption converters."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "BaseImageToCaption": "vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption",
    "LMBasedImageToCaption": "vorn_multimodal.modality_converter.image_to_text.image_to_caption.lm_based_image_to_caption",
}

__all__ = ["BaseImageToCaption", "LMBasedImageToCaption"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
