"""Vector indexer module."""

from vorn_tavrine.indexer.vector.vector_db_indexer import (
    VectorDBIndexer as VectorDBIndexer
)


__all__: list = ['VectorDBIndexer']
