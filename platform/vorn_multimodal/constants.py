"""Names of modalities, conversion tasks and converter approaches."""

from __future__ import annotations

from enum import StrEnum

__all__ = ["Modality", "ModalityConverterApproach", "ModalityConverterTask"]


class Modality(StrEnum):
    TEXT = "text"
    IMAGE = "image"
    AUDIO = "audio"
    VIDEO = "video"


class ModalityConverterTask(StrEnum):
    TRANSCRIPT = "transcript"
    CAPTION = "caption"


class ModalityConverterApproach(StrEnum):
    """How a converter does its work; each member equals its string value."""

    YOUTUBE = "youtube"
    WHISPER = "whisper"
    # Converters registered by vorn_multimodal.testing, chosen with name=...
    SCRIPTED = "scripted"
