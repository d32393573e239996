"""The converter contract."""

from __future__ import annotations

from abc import ABC, abstractmethod
from typing import Any

__all__ = ["BaseModalityConverter"]


class BaseModalityConverter(ABC):
    @abstractmethod
    async def convert(self, source: Any, **kwargs: Any) -> Any:
        """Convert ``source`` into the target modality."""
