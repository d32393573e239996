"""Speech-to-text converters."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "BaseAudioToText": "vorn_multimodal.modality_converter.audio_to_text.audio_to_text",
}

__all__ = ["BaseAudioToText"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
