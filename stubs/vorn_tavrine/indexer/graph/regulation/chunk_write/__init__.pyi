"""
Regulation graph write strategies: the contract, the Neo4j and the generic writer, and their factory.
"""

from vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import (
    BaseChunkSubgraphWriter as BaseChunkSubgraphWriter
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.chunk_writer_factory import (
    get_chunk_writer as get_chunk_writer
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer import (
    GenericChunkSubgraphWriter as GenericChunkSubgraphWriter
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer import (
    Neo4jChunkSubgraphWriter as Neo4jChunkSubgraphWriter
)


__all__: list = ['BaseChunkSubgraphWriter', 'GenericChunkSubgraphWriter', 'Neo4jChunkSubgraphWriter', 'get_chunk_writer']
