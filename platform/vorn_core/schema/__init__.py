"""Data records exchanged between platform components.

Graph records live in :mod:`vorn_core.schema.graph` and media records in
:mod:`vorn_core.schema.multimodal`.
"""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "Chunk": "vorn_core.schema.chunk",
}

__all__ = ["Chunk"]


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
