"""Graphiti graph-RAG data stores: chunks inserted as episodes of a namespace."""

from __future__ import annotations

from abc import ABC, abstractmethod
from typing import Any


class GraphitiGraphRAGDataStore(ABC):
    """A Graphiti store scoped by `index_name` (Graphiti's group id)."""

    def __init__(self, index_name: str | None) -> None:
        self.index_name = index_name

    @abstractmethod
    async def insert(self, chunks: list[Any], **kwargs: Any) -> None:
        """Insert the chunks as episodes; each chunk's metadata holds `document_id`."""

    @abstractmethod
    async def delete_by_document_id(self, document_id: str, **kwargs: Any) -> None:
        """Delete every episode inserted under the document id."""

    @abstractmethod
    async def delete_by_chunk_id(self, chunk_id: str) -> None:
        """Delete the episode of one chunk."""


class InMemoryGraphitiGraphRAGDataStore(GraphitiGraphRAGDataStore):
    """Episodes kept in memory per group, in insertion order (no language model runs)."""

    def __init__(self, index_name: str | None) -> None:
        super().__init__(index_name)
        self.episodes: dict[str, dict[str, Any]] = {}

    async def insert(self, chunks: list[Any], **kwargs: Any) -> None:
        for chunk in chunks:
            self.episodes[chunk.id] = {"group_id": self.index_name, "content": chunk.content,
                                       "document_id": chunk.metadata.get("document_id")}

    async def delete_by_document_id(self, document_id: str, **kwargs: Any) -> None:
        for chunk_id in [c for c, e in self.episodes.items() if e["document_id"] == document_id]:
            del self.episodes[chunk_id]

    async def delete_by_chunk_id(self, chunk_id: str) -> None:
        self.episodes.pop(chunk_id, None)
