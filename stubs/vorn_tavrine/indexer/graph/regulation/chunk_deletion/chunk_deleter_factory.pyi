"""The deletion-strategy factory of the regulation graph indexer."""

from vorn_datastore.core.capabilities.graph_capability import (
    BaseGraphCapability
)

from vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import (
    BaseChunkSubgraphDeleter as BaseChunkSubgraphDeleter
)
from vorn_tavrine.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter import (
    Neo4jChunkSubgraphDeleter as Neo4jChunkSubgraphDeleter
)


def get_chunk_deleter(capability: BaseGraphCapability, use_namespaced_id: bool = True) -> BaseChunkSubgraphDeleter:
    """
    A new Neo4j deleter for a Neo4jGraphCapability; TypeError for any other capability.
    """
