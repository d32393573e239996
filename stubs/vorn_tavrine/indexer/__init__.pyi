"""Indexers: the contract that every chunk indexer implements."""

from vorn_tavrine.indexer.base_indexer import (
    BaseIndexer as BaseIndexer
)


__all__: list = ['BaseIndexer']
