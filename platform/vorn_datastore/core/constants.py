"""Names of the fields of a stored chunk record."""

from __future__ import annotations

__all__ = ["CHUNK_KEYS"]


class _ChunkKeys:
    """Field names of a chunk record: ``ID``, ``CONTENT``, ``METADATA``, ``VECTOR``."""

    __slots__ = ()
    ID = "id"
    CONTENT = "content"
    METADATA = "metadata"
    VECTOR = "vector"

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("CHUNK_KEYS is read-only")


CHUNK_KEYS = _ChunkKeys()
