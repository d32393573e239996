"""The read-strategy factory of the regulation graph indexer."""

from vorn_datastore.core.capabilities.graph_capability import (
    BaseGraphCapability
)

from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import (
    BaseChunkReader as BaseChunkReader
)
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader import (
    Neo4jChunkReader as Neo4jChunkReader
)


def get_chunk_reader(capability: BaseGraphCapability, use_namespaced_id: bool = True) -> BaseChunkReader:
    """
    A new Neo4j reader for a Neo4jGraphCapability; TypeError for any other capability.
    """
