"""Errors of the data stores themselves (the clients' own errors pass unchanged)."""

from __future__ import annotations

__all__ = ["DataStoreError"]


class DataStoreError(Exception):
    """A store refused a write or answered something it should not have."""
