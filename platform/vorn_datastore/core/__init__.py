"""Core data-store definitions: filters, query options and record keys."""

from vorn_datastore.core.constants import CHUNK_KEYS
from vorn_datastore.core.filters import QueryOptions

__all__ = ["CHUNK_KEYS", "QueryOptions"]
