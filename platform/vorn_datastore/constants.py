"""The field names of a stored chunk record, where the indexers import them."""

from __future__ import annotations

from vorn_datastore.core.constants import CHUNK_KEYS

__all__ = ["CHUNK_KEYS"]
