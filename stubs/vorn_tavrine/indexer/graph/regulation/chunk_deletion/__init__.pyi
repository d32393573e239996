"""
Regulation graph deletion strategies: the contract, the Neo4j deleter and their factory.
"""

from vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import (
    BaseChunkSubgraphDeleter as BaseChunkSubgraphDeleter
)
from vorn_tavrine.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory import (
    get_chunk_deleter as get_chunk_deleter
)
from vorn_tavrine.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter import (
    Neo4jChunkSubgraphDeleter as Neo4jChunkSubgraphDeleter
)


__all__: list = ['BaseChunkSubgraphDeleter', 'Neo4jChunkSubgraphDeleter', 'get_chunk_deleter']
