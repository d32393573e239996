"""
The regulation graph indexer: its write, delete and read strategies are in the subpackages chunk_write, chunk_deletion and chunk_retrieval.
"""

from vorn_tavrine.indexer.graph.regulation.graph_indexer import (
    GraphIndexer as GraphIndexer
)


__all__: list = ['GraphIndexer']
