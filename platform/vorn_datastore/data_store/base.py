"""Data stores and their capabilities.

A data store holds chunk records (``id``, ``content``, ``metadata`` and, when
written through the vector capability, ``vector``) in one collection or index
of a back-end. Capabilities are attached in place: ``with_fulltext()`` gives
``store.fulltext`` (create, retrieve, count, update, delete by filter) and
``with_vector(em_invoker)`` gives ``store.vector`` (the same writes, with
embeddings). Every operation of a capability is a coroutine; the clients
underneath are the back-ends' synchronous clients, so a capability works from
any event loop, including the fresh loop of each ``syncify`` call.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from typing import Any

from vorn_core.schema import Chunk
from vorn_datastore.core.constants import CHUNK_KEYS
from vorn_datastore.core.filters import QueryFilter, QueryOptions

__all__ = ["BaseDataStore", "BaseFulltextCapability", "BaseVectorCapability", "Record"]

Record = dict[str, Any]


class _Backend:
    """Synchronous record operations of one back-end collection or index."""

    def write(self, records: list[Record]) -> None:
        raise NotImplementedError

    def search(self, query_filter: QueryFilter | None, options: QueryOptions | None) -> list[Record]:
        raise NotImplementedError

    def count(self, query_filter: QueryFilter | None) -> int:
        raise NotImplementedError

    def delete(self, query_filter: QueryFilter | None, conflicts: str | None) -> Any:
        raise NotImplementedError

    def update(self, query_filter: QueryFilter | None, update_values: dict[str, Any]) -> int:
        raise NotImplementedError


def as_chunks(chunks: Chunk | Iterable[Chunk]) -> list[Chunk]:
    if isinstance(chunks, Chunk):
        return [chunks]
    out = list(chunks)
    for c in out:
        if not isinstance(c, Chunk):
            raise TypeError(f"Expected Chunk records, got {type(c).__name__}")
    return out


def chunk_record(chunk: Chunk, vector: Sequence[float] | None = None) -> Record:
    record: Record = {CHUNK_KEYS.ID: chunk.id, CHUNK_KEYS.CONTENT: chunk.content,
                      CHUNK_KEYS.METADATA: dict(chunk.metadata)}
    if vector is not None:
        values = [float(v) for v in vector]
        if not values or not all(math.isfinite(v) for v in values):
            raise ValueError(f"Vector of chunk {chunk.id!r} must be a non-empty list of finite numbers")
        record[CHUNK_KEYS.VECTOR] = values
    return record


def record_chunk(record: Record) -> Chunk:
    return Chunk(id=record[CHUNK_KEYS.ID], content=record.get(CHUNK_KEYS.CONTENT) or "",
                 metadata=dict(record.get(CHUNK_KEYS.METADATA) or {}))


def merge_update(record: Record, update_values: dict[str, Any]) -> Record:
    """A stored record with ``update_values`` applied: the metadata mapping is
    merged key by key, any other field replaced."""
    merged = dict(record)
    for key, value in update_values.items():
        if key == CHUNK_KEYS.METADATA:
            if not isinstance(value, dict):
                raise TypeError("The metadata update must be a mapping")
            meta = dict(merged.get(CHUNK_KEYS.METADATA) or {})
            meta.update(value)
            merged[CHUNK_KEYS.METADATA] = meta
        elif key in (CHUNK_KEYS.CONTENT, CHUNK_KEYS.VECTOR):
            merged[key] = value
        else:
            raise ValueError(f"Unknown record field in update: {key!r}")
    return merged


class BaseFulltextCapability:
    """Record operations without embeddings."""

    def __init__(self, backend: _Backend) -> None:
        self._backend = backend

    async def create(self, chunks: Chunk | Iterable[Chunk]) -> None:
        """Stores the chunks under their ids, replacing records with the same id."""
        records = [chunk_record(c) for c in as_chunks(chunks)]
        if records:
            self._backend.write(self._complete(records))

    def _complete(self, records: list[Record]) -> list[Record]:
        return records

    async def retrieve(self, filters: QueryFilter | None = None, options: QueryOptions | None = None) -> list[Chunk]:
        """The matching records as chunks, paged and ordered as ``options`` say."""
        return [record_chunk(r) for r in self._backend.search(filters, options)]

    async def get_size(self, filters: QueryFilter | None = None) -> int:
        """The number of matching records."""
        return self._backend.count(filters)

    async def update(self, update_values: dict[str, Any], filters: QueryFilter | None = None) -> int:
        """Applies ``update_values`` to every matching record; gives the number changed.

        ``{CHUNK_KEYS.METADATA: patch}`` writes every key of the patch into the
        stored metadata and keeps the others.
        """
        if not isinstance(update_values, dict):
            raise TypeError("update_values must be a mapping")
        return self._backend.update(filters, update_values)

    async def delete(self, filters: QueryFilter | None = None) -> Any:
        """Removes every matching record."""
        return self._backend.delete(filters, None)


class BaseVectorCapability(BaseFulltextCapability):
    """Record operations with embeddings from ``em_invoker``."""

    def __init__(self, backend: _Backend, em_invoker: Any) -> None:
        super().__init__(backend)
        self.em_invoker = em_invoker

    async def create(self, chunks: Chunk | Iterable[Chunk]) -> None:
        """Embeds the chunks' content and stores chunk and vector together."""
        items = as_chunks(chunks)
        if not items:
            return
        vectors = await self.em_invoker.invoke([c.content for c in items])
        await self.create_from_vector(list(zip(items, vectors, strict=True)))

    async def create_from_vector(self, payload: Iterable[tuple[Chunk, Sequence[float]]]) -> None:
        """Stores each (chunk, vector) pair as one record, replacing records with the same id."""
        records = []
        for pair in payload:
            chunk, vector = pair
            if not isinstance(chunk, Chunk):
                raise TypeError(f"Expected Chunk records, got {type(chunk).__name__}")
            records.append(chunk_record(chunk, vector))
        if records:
            self._backend.write(records)


class BaseDataStore:
    """One collection or index of a back-end, with the capabilities attached to it."""

    def __init__(self) -> None:
        self._fulltext: BaseFulltextCapability | None = None
        self._vector: BaseVectorCapability | None = None

    @property
    def fulltext(self) -> BaseFulltextCapability:
        if self._fulltext is None:
            raise RuntimeError(f"{type(self).__name__} has no full-text capability; call with_fulltext() first")
        return self._fulltext

    @property
    def vector(self) -> BaseVectorCapability:
        if self._vector is None:
            raise RuntimeError(f"{type(self).__name__} has no vector capability; call with_vector() first")
        return self._vector

    def _backend(self) -> _Backend:
        raise NotImplementedError

    async def get_size(self, filters: QueryFilter | None = None) -> int:
        """The number of records that match ``filters``."""
        return self._backend().count(filters)
