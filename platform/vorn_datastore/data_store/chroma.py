"""Chroma data store on an embedded (persistent or in-memory) Chroma client.

Chroma metadata holds only flat scalar values, so a record keeps its whole
metadata as JSON under one reserved key and, beside it, every top-level
scalar metadata value under its own name, which is what filters match.
Chroma cannot sort: a retrieval with ``order_by`` sorts the matches here.
Records written without a vector (the full-text capability) get a zero
vector of the collection's dimension.
"""

from __future__ import annotations

import functools
import json
import math
import os
import sys
import threading
from collections.abc import Callable
from typing import Any, TypeVar

from vorn_datastore.core.constants import CHUNK_KEYS
from vorn_datastore.core.errors import DataStoreError
from vorn_datastore.core.filters import AndFilter, FieldFilter, QueryFilter, QueryOptions, matches
from vorn_datastore.data_store.base import (
    BaseDataStore,
    BaseFulltextCapability,
    BaseVectorCapability,
    Record,
    _Backend,
    merge_update,
)

__all__ = ["ChromaDataStore", "ChromaFulltextCapability", "ChromaVectorCapability"]

_T = TypeVar("_T")

_RECORD_KEY = "_vt_record"
_METADATA_PREFIX = CHUNK_KEYS.METADATA + "."


def _scalar(value: Any) -> bool:
    if isinstance(value, bool | int | str):
        return True
    return isinstance(value, float) and math.isfinite(value)


def _flat_metadata(metadata: dict[str, Any]) -> dict[str, Any]:
    flat: dict[str, Any] = {_RECORD_KEY: json.dumps(metadata, ensure_ascii=False, default=str)}
    for key, value in metadata.items():
        if isinstance(key, str) and key and key[0] not in "#$" and key != _RECORD_KEY and _scalar(value):
            flat[key] = value
    return flat


def _where(query_filter: QueryFilter | None) -> tuple[dict[str, Any] | None, list[str] | None, bool]:
    """Chroma's ``where`` and ``ids`` for a filter, and whether they say it all
    (when not, the matches are filtered here as well)."""
    if query_filter is None:
        return None, None, True
    leaves: list[FieldFilter] = []
    exact = True

    def walk(f: QueryFilter) -> None:
        nonlocal exact
        if isinstance(f, AndFilter):
            for child in f.filters:
                walk(child)
        else:
            leaves.append(f)

    walk(query_filter)
    clauses: list[dict[str, Any]] = []
    ids: list[str] | None = None
    for leaf in leaves:
        if leaf.field == CHUNK_KEYS.ID and isinstance(leaf.value, str):
            ids = [leaf.value] if ids is None or leaf.value in ids else []
        elif leaf.field.startswith(_METADATA_PREFIX) and "." not in leaf.field[len(_METADATA_PREFIX):] \
                and _scalar(leaf.value):
            clauses.append({leaf.field[len(_METADATA_PREFIX):]: {"$eq": leaf.value}})
        else:
            exact = False
    where = None if not clauses else clauses[0] if len(clauses) == 1 else {"$and": clauses}
    return where, ids, exact


def _sort_key(path: str):
    parts = path.split(".")

    def key(record: Record) -> tuple[int, Any]:
        value: Any = record
        for part in parts:
            if not isinstance(value, dict) or part not in value:
                return (1, 0)
            value = value[part]
        if value is None:
            return (1, 0)
        return (0, value)

    return key


# The embedded clients of this process, one per folder (None: the in-memory
# one), each with the lock under which collections of it are made. Chroma's
# embedded client is not safe to open from several threads at once: the
# openings race on the folder's set-up and on Chroma's own registry of
# systems, and fail ("Could not connect to tenant", a half-built binding).
# Opening each folder once, under one lock, and sharing that client is.
_clients: dict[str | None, tuple[Any, threading.Lock]] = {}
_clients_lock = threading.Lock()


# The folders that were open in the parent when this process was forked. The
# child cannot use them: Chroma's store of a folder does not survive a fork
# (its first write in the child waits for ever), whichever client opens it.
_open_before_fork: set[str] = set()

# Whether Chroma's embedded (native) layer ran in a process this one was
# forked from. Its worker threads do not come along into a forked child, so
# any embedded or in-memory store the child opens waits for ever on its first
# write of several records, another folder's as well as the parent's.
_ran_before_fork = False

_EMBEDDED_APIS = ("chromadb.api.rust.RustBindingsAPI", "chromadb.api.segment.SegmentAPI")


def _embedded_systems() -> bool:
    """Whether this process runs an embedded Chroma system (ours or a host's own client's)."""
    shared = sys.modules.get("chromadb.api.shared_system_client")
    if shared is None:
        return False
    registry = getattr(shared.SharedSystemClient, "_identifier_to_system", None)
    if not isinstance(registry, dict):
        return True  # a registry of another form: taken as run, so a forked child refuses instead of hanging
    systems = list(registry.values())
    return any(getattr(system.settings, "chroma_api_impl", None) in _EMBEDDED_APIS for system in systems)


def _forget_clients() -> None:
    # A child made by fork opens its stores anew; a lock another thread held
    # at the fork would never be released in it. Chroma keeps a registry of
    # its own, by folder, that would hand the child the parent's systems
    # (whose threads did not come along: every call on them hangs).
    global _clients_lock, _ran_before_fork
    _clients_lock = threading.Lock()
    _open_before_fork.update(key for key in _clients if key is not None)
    if _clients or _embedded_systems():
        _ran_before_fork = True
    _clients.clear()
    shared = sys.modules.get("chromadb.api.shared_system_client")
    if shared is not None:
        shared.SharedSystemClient.clear_system_cache()
        shared.SharedSystemClient._refcount_lock = threading.Lock()


os.register_at_fork(after_in_child=_forget_clients)


def _embedded(client: Any) -> bool:
    """Whether a client a host made runs Chroma in this process (not over HTTP)."""
    server = getattr(client, "_server", None)
    return f"{type(server).__module__}.{type(server).__qualname__}" in _EMBEDDED_APIS


def _refuse_after_fork(persist_directory: str | os.PathLike[str] | None) -> None:
    """Raises the DataStoreError of a store that Chroma cannot serve in this forked process."""
    key = os.path.realpath(os.fspath(persist_directory)) if persist_directory else None
    if key in _open_before_fork:
        raise DataStoreError(
            f"Chroma folder {os.fspath(persist_directory)!r} was open in the parent process when this process "
            "was forked, and Chroma cannot use it in the child. Start the worker processes with the 'spawn' or "
            "'forkserver' method, or open the folder in the workers only.")
    if _ran_before_fork:
        where = f"Chroma folder {os.fspath(persist_directory)!r}" if persist_directory \
            else "The in-memory Chroma store"
        raise DataStoreError(
            f"{where} cannot be used in this process: Chroma ran in the parent process when this process was "
            "forked, and Chroma cannot work in a forked child (its first write would wait for ever). Start the "
            "worker processes with the 'spawn' or 'forkserver' method, or use Chroma in the workers only.")


def _embedded_client(persist_directory: str | os.PathLike[str] | None) -> tuple[Any, threading.Lock]:
    """The process's client of the folder (of the in-memory store without one), opened on first use."""
    _refuse_after_fork(persist_directory)
    key = os.path.realpath(os.fspath(persist_directory)) if persist_directory else None
    with _clients_lock:
        opened = _clients.get(key)
        if opened is None:
            import chromadb
            from chromadb.config import Settings

            settings = Settings(anonymized_telemetry=False)
            if key is not None:
                client = chromadb.PersistentClient(path=key, settings=settings)
            else:
                client = chromadb.EphemeralClient(settings=settings)
            opened = _clients[key] = (client, threading.Lock())
    return opened


def _is_damaged_index(error: BaseException) -> bool:
    """Whether Chroma failed on the collection's vector index itself (the HNSW segment): its files or
    its write log no longer agree, as after a process killed while it wrote."""
    if type(error).__name__ != "InternalError" or not type(error).__module__.startswith("chromadb"):
        return False
    text = str(error)
    return "hnsw" in text.lower() or "Error finding id" in text


def _damage_named(operation: Callable[..., _T]) -> Callable[..., _T]:
    """The backend operation with a damaged vector index reported as a ``DataStoreError`` that names
    the folder, the collection and what brings it back."""

    @functools.wraps(operation)
    def guarded(self: _ChromaBackend, *args: Any, **kwargs: Any) -> _T:
        try:
            return operation(self, *args, **kwargs)
        except Exception as exc:
            if not _is_damaged_index(exc):
                raise
            where = f"Chroma folder {self.folder!r}" if self.folder else "The in-memory Chroma store"
            raise DataStoreError(
                f"{where}: the vector index of collection {self.collection.name!r} is damaged ({exc}). This "
                "happens when a process is killed while it writes into the folder, and the folder stays so "
                "for every process that opens it. Index the collection's files again into a new folder (or "
                "delete the collection and index them again); removing the index's segment folder alone "
                "loses the vectors whose write log Chroma has already purged.") from exc

    return guarded


class _ChromaBackend(_Backend):
    def __init__(self, collection: Any, folder: str | None = None) -> None:
        self.collection = collection
        self.folder = folder

    def _dimension(self) -> int:
        got = self.collection.get(limit=1, include=["embeddings"])
        embeddings = got.get("embeddings")
        if embeddings is not None and len(embeddings) > 0:
            return len(embeddings[0])
        return 1

    @_damage_named
    def write(self, records: list[Record]) -> None:
        dimension: int | None = None
        embeddings = []
        for r in records:
            vector = r.get(CHUNK_KEYS.VECTOR)
            if vector is None:
                if dimension is None:
                    dimension = self._dimension()
                vector = [0.0] * dimension
            embeddings.append(vector)
        step = max(1, int(self.collection._client.get_max_batch_size()))
        for start in range(0, len(records), step):
            part = records[start:start + step]
            self.collection.upsert(
                ids=[r[CHUNK_KEYS.ID] for r in part],
                embeddings=embeddings[start:start + step],
                documents=[r[CHUNK_KEYS.CONTENT] for r in part],
                metadatas=[_flat_metadata(r[CHUNK_KEYS.METADATA]) for r in part],
            )

    def _get(self, query_filter: QueryFilter | None, include: list[str], limit: int | None = None,
             offset: int | None = None) -> list[Record]:
        where, ids, exact = _where(query_filter)
        if ids == []:
            return []
        kwargs: dict[str, Any] = {"include": include}
        if where is not None:
            kwargs["where"] = where
        if ids is not None:
            kwargs["ids"] = ids
        if exact:
            if limit is not None:
                kwargs["limit"] = limit
            if offset:
                kwargs["offset"] = offset
        got = self.collection.get(**kwargs)
        records: list[Record] = []
        metadatas = got.get("metadatas") or [None] * len(got["ids"])
        documents = got.get("documents") or [None] * len(got["ids"])
        embeddings = got.get("embeddings")
        for i, record_id in enumerate(got["ids"]):
            flat = metadatas[i] or {}
            raw = flat.get(_RECORD_KEY)
            record: Record = {CHUNK_KEYS.ID: record_id, CHUNK_KEYS.CONTENT: documents[i] or "",
                              CHUNK_KEYS.METADATA: json.loads(raw) if raw else {}}
            if embeddings is not None and "embeddings" in include:
                record[CHUNK_KEYS.VECTOR] = [float(v) for v in embeddings[i]]
            records.append(record)
        if not exact:
            records = [r for r in records if matches(r, query_filter)]
            start = offset or 0
            records = records[start:] if limit is None else records[start:start + limit]
        return records

    @_damage_named
    def search(self, query_filter: QueryFilter | None, options: QueryOptions | None) -> list[Record]:
        options = options or QueryOptions()
        include = ["documents", "metadatas"]
        if options.order_by is None:
            return self._get(query_filter, include, options.limit, options.offset)
        records = self._get(query_filter, include)
        records.sort(key=_sort_key(options.order_by), reverse=options.order_desc)
        start = options.offset or 0
        return records[start:] if options.limit is None else records[start:start + options.limit]

    @_damage_named
    def count(self, query_filter: QueryFilter | None) -> int:
        if query_filter is None:
            return int(self.collection.count())
        where, ids, exact = _where(query_filter)
        if exact:
            if ids == []:
                return 0
            kwargs: dict[str, Any] = {"include": []}
            if where is not None:
                kwargs["where"] = where
            if ids is not None:
                kwargs["ids"] = ids
            return len(self.collection.get(**kwargs)["ids"])
        return len(self._get(query_filter, ["documents", "metadatas"]))

    @_damage_named
    def delete(self, query_filter: QueryFilter | None, conflicts: str | None) -> Any:
        where, ids, exact = _where(query_filter)
        if exact and (where is not None or ids is not None):
            if ids == []:
                return None
            kwargs: dict[str, Any] = {}
            if where is not None:
                kwargs["where"] = where
            if ids is not None:
                kwargs["ids"] = ids
            self.collection.delete(**kwargs)
            return None
        doomed = [r[CHUNK_KEYS.ID] for r in self._get(query_filter, ["metadatas"])]
        if doomed:
            self.collection.delete(ids=doomed)
        return None

    @_damage_named
    def update(self, query_filter: QueryFilter | None, update_values: dict[str, Any]) -> int:
        records = self._get(query_filter, ["documents", "metadatas", "embeddings"])
        if records:
            self.write([merge_update(r, update_values) for r in records])
        return len(records)


class ChromaFulltextCapability(BaseFulltextCapability):
    """Full-text capability of a Chroma collection."""


class ChromaVectorCapability(BaseVectorCapability):
    """Vector capability of a Chroma collection."""


class ChromaDataStore(BaseDataStore):
    """A Chroma collection on an embedded client.

    ``persist_directory`` keeps the collection in that folder; without it the
    collection lives in memory. A ready ``client`` may be given instead.
    Telemetry is always off. The process opens each folder once (under a
    lock, so threads may build stores at the same moment) and every store of
    that folder shares its client. In a process forked from one where Chroma
    ran, no embedded or in-memory store opens (a ``DataStoreError`` says so):
    Chroma does not work in a forked child, and its writes there never return.
    """

    def __init__(self, collection_name: str, persist_directory: str | None = None, client: Any = None) -> None:
        super().__init__()
        if not isinstance(collection_name, str) or not collection_name:
            raise ValueError("collection_name must be a non-empty string")
        self.collection_name = collection_name
        if client is None:
            client, lock = _embedded_client(persist_directory)
            with lock:
                collection = client.get_or_create_collection(collection_name, embedding_function=None)
        else:
            if _ran_before_fork and _embedded(client):
                settings = client.get_settings()
                _refuse_after_fork(settings.persist_directory if settings.is_persistent else None)
            collection = client.get_or_create_collection(collection_name, embedding_function=None)
        self.client = client
        self._store = _ChromaBackend(collection, os.fspath(persist_directory) if persist_directory else None)

    def _backend(self) -> _Backend:
        return self._store

    def with_fulltext(self) -> "ChromaDataStore":
        """Attaches the full-text capability."""
        self._fulltext = ChromaFulltextCapability(self._store)
        return self

    def with_vector(self, em_invoker: Any) -> "ChromaDataStore":
        """Attaches the vector capability, embedding with ``em_invoker``."""
        self._vector = ChromaVectorCapability(self._store, em_invoker)
        return self
