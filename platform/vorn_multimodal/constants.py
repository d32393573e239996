"""Names of modalities, conversion tasks and converter approaches."""

from __future__ import annotations

from enum import StrEnum

__all__ = [
    "CaptionConstants",
    "ImageToTextConstants",
    "Modality",
    "ModalityConverterApproach",
    "ModalityConverterTask",
]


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


class ImageToTextConstants:
    """Markers shared by the image-to-text converters."""

    # The value of a caption input that the caller does not have.
    NOT_GIVEN = "Not given"


class CaptionConstants:
    """Names of the caption inputs that ``BaseImageToCaption.convert`` takes
    as keyword arguments, and their defaults."""

    IMAGE_ONE_LINER = "image_one_liner"
    IMAGE_DESCRIPTION = "image_description"
    DOMAIN_KNOWLEDGE = "domain_knowledge"
    NUMBER_OF_CAPTIONS = "number_of_captions"
    ATTACHMENTS_CONTEXT = "attachments_context"
    DEFAULT_NUMBER_OF_CAPTIONS = 5
