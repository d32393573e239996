"""Process-local cache."""

from __future__ import annotations

import json
import threading
import time
from collections.abc import Callable

from vorn_datastore.cache.hybrid_cache.hybrid_cache import BaseHybridCache, JSONValue, normalize_ttl

__all__ = ["InMemoryHybridCache"]


class InMemoryHybridCache(BaseHybridCache):
    """Cache held in a dict of this process.

    Entries are kept as JSON text, so later changes to a stored or retrieved
    object never reach the cache. Expiry is measured with ``clock``
    (``time.monotonic`` by default); expired entries are dropped when they
    are next looked up. The cache may be shared between threads.
    """

    def __init__(self, *, clock: Callable[[], float] = time.monotonic) -> None:
        self._clock = clock
        self._entries: dict[str, tuple[str, float | None]] = {}
        self._lock = threading.Lock()

    def __getstate__(self) -> dict:
        # The entries are this process's own: a copy in another process starts empty.
        return {"_clock": self._clock}

    def __setstate__(self, state: dict) -> None:
        self.__init__(**{"clock": state["_clock"]})

    async def retrieve(self, key: str) -> JSONValue | None:
        with self._lock:
            entry = self._entries.get(key)
            if entry is None:
                return None
            payload, expires_at = entry
            if expires_at is not None and self._clock() >= expires_at:
                del self._entries[key]
                return None
        return json.loads(payload)

    async def store(self, key: str, value: JSONValue, ttl: float | None = None) -> None:
        payload = json.dumps(value)
        seconds = normalize_ttl(ttl)
        with self._lock:
            expires_at = None if seconds is None else self._clock() + seconds
            self._entries[key] = (payload, expires_at)

    async def delete(self, key: str) -> None:
        with self._lock:
            self._entries.pop(key, None)

    async def clear(self) -> None:
        with self._lock:
            self._entries.clear()
