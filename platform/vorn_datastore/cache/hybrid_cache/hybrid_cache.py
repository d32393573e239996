"""Interface of the async JSON caches."""

from __future__ import annotations

import math
from abc import ABC, abstractmethod
from types import TracebackType
from typing import Any, Self, TypeAlias

__all__ = ["BaseHybridCache", "JSONValue", "normalize_ttl"]

JSONValue: TypeAlias = Any
"""A value ``json.dumps`` accepts: dicts with text keys, lists, text, numbers, bools, None."""


def normalize_ttl(ttl: float | None) -> float | None:
    """Return ``ttl`` as a positive number of seconds, or ``None`` for no expiry.

    ``None``, zero, negative values and infinity all mean the entry never
    expires. NaN is rejected.
    """
    if ttl is None:
        return None
    seconds = float(ttl)
    if math.isnan(seconds):
        raise ValueError("ttl must be a number of seconds or None, not NaN")
    if seconds <= 0 or math.isinf(seconds):
        return None
    return seconds


class BaseHybridCache(ABC):
    """Async cache mapping text keys to JSON-serialisable values.

    Values are stored in serialised form: what :meth:`retrieve` returns is a
    fresh copy, independent of the object given to :meth:`store` and of
    earlier retrievals.

    Caches are async context managers that call :meth:`aclose` on exit.
    """

    @abstractmethod
    async def retrieve(self, key: str) -> JSONValue | None:
        """Return the value stored under ``key``, or ``None`` if absent or expired."""

    @abstractmethod
    async def store(self, key: str, value: JSONValue, ttl: float | None = None) -> None:
        """Store ``value`` under ``key``, replacing any previous entry.

        Args:
            key: Cache key.
            value: JSON-serialisable value; ``TypeError`` if it is not.
            ttl: Lifetime in seconds. ``None`` or a value ``<= 0`` keeps the
                entry until it is deleted or replaced.
        """

    @abstractmethod
    async def delete(self, key: str) -> None:
        """Remove the entry under ``key``; a missing key is not an error."""

    @abstractmethod
    async def clear(self) -> None:
        """Remove every entry of this cache."""

    async def aclose(self) -> None:  # noqa: B027 - optional hook
        """Release resources held by the cache. The default does nothing."""

    async def __aenter__(self) -> Self:
        return self

    async def __aexit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        await self.aclose()
