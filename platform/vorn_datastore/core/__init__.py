"""Core data-store definitions: filters, query options and record keys."""

import importlib

_EXPORTS = {
    "CHUNK_KEYS": "vorn_datastore.core.constants",
    "QueryOptions": "vorn_datastore.core.filters",
}

__all__ = ["CHUNK_KEYS", "QueryOptions"]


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
