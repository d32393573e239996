"""
Regulation graph read strategies: the contract, the Neo4j reader and their factory.
"""

from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import (
    BaseChunkReader as BaseChunkReader
)
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory import (
    get_chunk_reader as get_chunk_reader
)
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader import (
    Neo4jChunkReader as Neo4jChunkReader
)


__all__: list = ['BaseChunkReader', 'Neo4jChunkReader', 'get_chunk_reader']
