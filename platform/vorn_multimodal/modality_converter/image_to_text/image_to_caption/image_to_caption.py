"""The image-to-caption contract."""

from __future__ import annotations

from abc import abstractmethod
from typing import Any

from vorn_multimodal.modality_converter.modality_converter import BaseModalityConverter
from vorn_multimodal.modality_converter.schema import TextResult

__all__ = ["BaseImageToCaption"]


class BaseImageToCaption(BaseModalityConverter):
    """Captions an image: ``convert(source, media_id=None, **caption_inputs)``
    answers a ``TextResult`` whose ``result`` holds one caption per line.

    ``source`` is base64 text (a data-URL header allowed) or an http(s) URL;
    the caption inputs are named by ``CaptionConstants``, an input the caller
    lacks given as ``ImageToTextConstants.NOT_GIVEN``.
    """

    @abstractmethod
    async def convert(self, source: str, media_id: str | None = None, **kwargs: Any) -> TextResult:
        """Caption the image at ``source``."""
