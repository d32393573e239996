"""Caches; see :mod:`vorn_datastore.cache.hybrid_cache`."""
