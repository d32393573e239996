"""Async key-value caches for JSON values.

``BaseHybridCache`` defines the interface; ``InMemoryHybridCache`` keeps
entries in the process and ``RedisHybridCache`` keeps them in Redis (the
``redis`` package is imported only when such a cache is built from a URL).
"""

import importlib

_EXPORTS = {
    "BaseHybridCache": "vorn_datastore.cache.hybrid_cache.hybrid_cache",
    "JSONValue": "vorn_datastore.cache.hybrid_cache.hybrid_cache",
    "InMemoryHybridCache": "vorn_datastore.cache.hybrid_cache.memory",
    "RedisHybridCache": "vorn_datastore.cache.hybrid_cache.redis_cache",
    "generate_cache_key": "vorn_datastore.cache.hybrid_cache.utils",
}

__all__ = [
    "BaseHybridCache",
    "InMemoryHybridCache",
    "JSONValue",
    "RedisHybridCache",
    "generate_cache_key",
]


def __getattr__(name: str):
    # Each name is imported from its module when first read: importing the
    # package imports none of its modules, so a thread never holds the
    # package's import lock while it waits for a module that another thread,
    # importing it directly, holds while it waits for the package.
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
