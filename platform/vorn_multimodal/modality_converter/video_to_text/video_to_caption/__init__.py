"""Video-to-caption converters."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "BaseVideoToCaption": "vorn_multimodal.modality_converter.video_to_text.video_to_caption.video_to_caption",
}

__all__ = ["BaseVideoToCaption"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
