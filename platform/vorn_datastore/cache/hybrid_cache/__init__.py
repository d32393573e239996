"""Async key-value caches for JSON values.

``BaseHybridCache`` defines the interface; ``InMemoryHybridCache`` keeps
entries in the process and ``RedisHybridCache`` keeps them in Redis (the
``redis`` package is imported only when such a cache is built from a URL).
"""

from vorn_datastore.cache.hybrid_cache.hybrid_cache import BaseHybridCache, JSONValue
from vorn_datastore.cache.hybrid_cache.memory import InMemoryHybridCache
from vorn_datastore.cache.hybrid_cache.redis_cache import RedisHybridCache
from vorn_datastore.cache.hybrid_cache.utils import generate_cache_key

__all__ = [
    "BaseHybridCache",
    "InMemoryHybridCache",
    "JSONValue",
    "RedisHybridCache",
    "generate_cache_key",
]
