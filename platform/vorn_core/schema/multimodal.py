"""Media records (images, audio, video, embedded documents)."""

from __future__ import annotations

import uuid
from enum import StrEnum

from pydantic import BaseModel, Field

__all__ = ["Media", "MediaContentType", "MediaType"]


class MediaType(StrEnum):
    """Kind of media a record carries."""

    IMAGE = "image"
    AUDIO = "audio"
    VIDEO = "video"
    DOCUMENT = "document"


class MediaContentType(StrEnum):
    """How ``Media.media_content`` is to be read."""

    BASE64 = "base64"
    URL = "url"


def _new_media_id() -> str:
    return uuid.uuid4().hex


class Media(BaseModel):
    """One piece of media, inline as base64 text or referenced by URL.

    Every record gets a random ``media_id`` unless the caller supplies one.
    """

    media_id: str = Field(default_factory=_new_media_id)
    media_type: MediaType
    media_content: str
    media_content_type: MediaContentType
