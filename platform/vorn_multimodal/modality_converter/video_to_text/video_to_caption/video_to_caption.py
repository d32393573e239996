"""The video-to-caption contract."""

from __future__ import annotations

from abc import abstractmethod
from typing import Any

from vorn_multimodal.modality_converter.modality_converter import BaseModalityConverter
from vorn_multimodal.modality_converter.schema import TextResult

__all__ = ["BaseVideoToCaption"]


class BaseVideoToCaption(BaseModalityConverter):
    """Captions a video: ``convert`` answers a ``TextResult`` whose ``result`` is
    the summary of the whole video and whose ``metadata["segments"]`` lists its
    ``Segment`` records."""

    @abstractmethod
    async def convert(self, source: str, **kwargs: Any) -> TextResult:
        """Caption the video at ``source``."""
