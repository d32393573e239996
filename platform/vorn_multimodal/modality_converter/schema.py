"""Records that converters return."""

from __future__ import annotations

from typing import Any

from pydantic import BaseModel, Field

__all__ = ["AudioTranscript", "Keyframe", "Segment", "TextResult", "VideoCaptionMetadata"]


class AudioTranscript(BaseModel):
    """One transcript segment: its text, its times in seconds and its language."""

    text: str
    start_time: float
    end_time: float
    lang_id: str | None = None


class TextResult(BaseModel):
    """A converter's text answer with whatever else it reports."""

    result: str
    metadata: dict[str, Any] = Field(default_factory=dict)


class Keyframe(BaseModel):
    """A frame that stands for a segment, by its time from the video's start."""

    time_offset: float
    caption: str | None = None


class Segment(BaseModel):
    """A stretch of a video with its generated captions and keyframes."""

    start_time: float | None = None
    end_time: float | None = None
    segment_caption: list[str] = Field(default_factory=list)
    keyframes: list[Keyframe] | None = None
    transcript: str | None = None


class VideoCaptionMetadata(BaseModel):
    """The summary of a whole video and its segments."""

    video_summary: str
    segments: list[Segment] = Field(default_factory=list)
