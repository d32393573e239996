"""Chunkers: the contract that every chunker implements."""

from vorn_tavrine.chunker.base_chunker import (
    BaseChunker as BaseChunker
)


__all__: list = ['BaseChunker']
