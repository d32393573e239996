"""Core data-store definitions: filters, query options and record keys."""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "CHUNK_KEYS": "vorn_datastore.core.constants",
    "QueryOptions": "vorn_datastore.core.filters",
}

__all__ = ["CHUNK_KEYS", "QueryOptions"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
