"""Speech-to-text converters."""

from vorn_multimodal.modality_converter.audio_to_text.audio_to_text import BaseAudioToText

__all__ = ["BaseAudioToText"]
