"""Async key-value caches for JSON values.

``BaseHybridCache`` defines the interface; ``InMemoryHybridCache`` keeps
entries in the process and ``RedisHybridCache`` keeps them in Redis (the
``redis`` package is imported only when such a cache is built from a URL).
"""

from vorn_core.lazy_exports import lazy_exports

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


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
