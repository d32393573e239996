"""Data records exchanged between platform components.

Graph records live in :mod:`vorn_core.schema.graph` and media records in
:mod:`vorn_core.schema.multimodal`.
"""

from vorn_core.schema.chunk import Chunk

__all__ = ["Chunk"]
