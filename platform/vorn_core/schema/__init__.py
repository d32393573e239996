"""Data records exchanged between platform components.

Graph records live in :mod:`vorn_core.schema.graph` and media records in
:mod:`vorn_core.schema.multimodal`.
"""

import importlib

_EXPORTS = {
    "Chunk": "vorn_core.schema.chunk",
}

__all__ = ["Chunk"]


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
