"""Text chunk record."""

from __future__ import annotations

from typing import Any

from pydantic import BaseModel, Field

__all__ = ["Chunk"]


class Chunk(BaseModel):
    """A piece of a document's text with free-form metadata."""

    id: str
    content: str
    metadata: dict[str, Any] = Field(default_factory=dict)
