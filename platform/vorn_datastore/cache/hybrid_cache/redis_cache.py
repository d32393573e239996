"""Cache kept in Redis."""

from __future__ import annotations

import asyncio
import json
import warnings
import weakref
from typing import TYPE_CHECKING

from vorn_datastore.cache.hybrid_cache.hybrid_cache import BaseHybridCache, JSONValue, normalize_ttl

if TYPE_CHECKING:
    from redis.asyncio import Redis

__all__ = ["RedisHybridCache"]

_GLOB_SPECIALS = frozenset("*?[]\\")
_SCAN_BATCH = 500


def _escape_glob(text: str) -> str:
    return "".join("\\" + ch if ch in _GLOB_SPECIALS else ch for ch in text)


class RedisHybridCache(BaseHybridCache):
    """Cache kept in a Redis database, values stored as JSON text.

    Build it from a connection ``url`` (``redis://127.0.0.1:6379/0``); the
    cache then owns the client and :meth:`aclose` closes it. Alternatively
    pass an existing ``redis.asyncio.Redis`` as ``client``; it stays the
    caller's to close.

    Keys are stored as ``"{namespace}:{key}"`` when a ``namespace`` is given.
    :meth:`clear` then removes only keys under that namespace; without a
    namespace the cache is taken to own the whole database and :meth:`clear`
    flushes it.

    Connections belong to the event loop they were opened in. A cache built
    from a ``url`` may be used from one event loop after another (callers that
    run each operation on a loop of their own): when it is used from a new
    loop, it opens a new client and drops the connections of the previous one.

    Expiry uses ``SET ... EX`` for whole seconds and ``SET ... PX`` (rounded
    to milliseconds, at least 1) otherwise. A ttl of ``None`` or ``<= 0``
    stores the entry without expiry.
    """

    def __init__(
        self,
        url: str | None = None,
        *,
        client: Redis | None = None,
        namespace: str | None = None,
    ) -> None:
        if client is not None:
            if url is not None:
                raise ValueError("pass either url or client, not both")
            self._client = client
            self._owns_client = False
        elif url is not None:
            from redis.asyncio import Redis

            self._client = Redis.from_url(url)
            self._owns_client = True
        else:
            raise ValueError("pass a Redis url or client")
        self._url = url
        self._loop: weakref.ref[asyncio.AbstractEventLoop] | None = None
        self._prefix = f"{namespace}:" if namespace else ""

    def __getstate__(self) -> dict:
        # A copy in another process opens its own client from the url.
        if not self._owns_client:
            raise TypeError("a RedisHybridCache built on a caller's client cannot be pickled; build it from a url")
        return {"url": self._url, "prefix": self._prefix}

    def __setstate__(self, state: dict) -> None:
        self.__init__(state["url"])
        self._prefix = state["prefix"]

    @property
    def client(self) -> Redis:
        """The underlying Redis client."""
        return self._client

    def _loop_client(self) -> Redis:
        """The client for the running loop (a fresh one after a loop change)."""
        if not self._owns_client:
            return self._client
        loop = asyncio.get_running_loop()
        previous = self._loop() if self._loop is not None else None
        if previous is not None and previous is not loop:
            from redis.asyncio import Redis

            stale, self._client = self._client, Redis.from_url(self._url)
            _drop_connections(stale)
        self._loop = weakref.ref(loop)
        return self._client

    def _key(self, key: str) -> str:
        return self._prefix + key

    async def retrieve(self, key: str) -> JSONValue | None:
        payload = await self._loop_client().get(self._key(key))
        if payload is None:
            return None
        return json.loads(payload)

    async def store(self, key: str, value: JSONValue, ttl: float | None = None) -> None:
        payload = json.dumps(value)
        seconds = normalize_ttl(ttl)
        if seconds is None:
            await self._loop_client().set(self._key(key), payload)
        elif seconds.is_integer():
            await self._loop_client().set(self._key(key), payload, ex=int(seconds))
        else:
            await self._loop_client().set(self._key(key), payload, px=max(1, round(seconds * 1000)))

    async def delete(self, key: str) -> None:
        await self._loop_client().delete(self._key(key))

    async def clear(self) -> None:
        if not self._prefix:
            await self._loop_client().flushdb()
            return
        pattern = _escape_glob(self._prefix) + "*"
        batch: list[bytes | str] = []
        async for name in self._loop_client().scan_iter(match=pattern, count=_SCAN_BATCH):
            batch.append(name)
            if len(batch) >= _SCAN_BATCH:
                await self._loop_client().delete(*batch)
                batch.clear()
        if batch:
            await self._loop_client().delete(*batch)

    async def aclose(self) -> None:
        """Close the client if this cache created it."""
        if self._owns_client:
            await self._client.aclose()


def _drop_connections(client: Redis) -> None:
    """Close the sockets of a client whose event loop is gone, without I/O.

    Their transports cannot be closed through the loop (it is closed), so the
    sockets are closed directly.
    """
    pool = client.connection_pool
    connections = [*getattr(pool, "_available_connections", ()), *getattr(pool, "_in_use_connections", ())]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        for connection in connections:
            writer = getattr(connection, "_writer", None)
            transport = getattr(writer, "transport", None)
            sock = getattr(transport, "_sock", None)
            if sock is not None:
                sock.close()
                transport._sock = None
                transport._closing = True
            connection._reader = None
            connection._writer = None
