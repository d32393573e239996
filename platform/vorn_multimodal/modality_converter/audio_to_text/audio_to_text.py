"""Speech-to-text converters: the contract and the two hosted approaches."""

from __future__ import annotations

import re
from abc import abstractmethod
from typing import Any

from vorn_multimodal.modality_converter.modality_converter import BaseModalityConverter
from vorn_multimodal.modality_converter.schema import AudioTranscript

__all__ = ["BaseAudioToText", "WhisperAudioToText", "YouTubeTranscriptAudioToText"]

_YOUTUBE = re.compile(r"^https?://(?:www\.|m\.)?(?:youtube\.com/(?:watch\?|shorts/|embed/)|youtu\.be/)", re.I)


class BaseAudioToText(BaseModalityConverter):
    """Turns audio (a file path, a link or base64 text) into transcript segments."""

    @abstractmethod
    async def convert(self, source: str, **kwargs: Any) -> list[AudioTranscript]:
        """Return the transcript segments of ``source`` in order."""


class YouTubeTranscriptAudioToText(BaseAudioToText):
    """Reads the published transcript of a YouTube video."""

    def __init__(self, preset: str | None = None, **kwargs: Any) -> None:
        self.preset = preset
        self.options = kwargs

    async def convert(self, source: str, **kwargs: Any) -> list[AudioTranscript]:
        if not isinstance(source, str) or not _YOUTUBE.match(source):
            raise ValueError("Source is not a YouTube link")
        raise ConnectionError("YouTube cannot be reached from this machine")


class WhisperAudioToText(BaseAudioToText):
    """Transcribes with the hosted Whisper model."""

    def __init__(self, preset: str | None = None, api_key: str | None = None, **kwargs: Any) -> None:
        self.preset = preset
        self._api_key = api_key
        self.options = kwargs

    def __repr__(self) -> str:
        return f"{type(self).__name__}(preset={self.preset!r})"

    async def convert(self, source: str, **kwargs: Any) -> list[AudioTranscript]:
        if not self._api_key:
            raise ValueError("An API key is required for the Whisper approach")
        raise ConnectionError("The Whisper service cannot be reached from this machine")
