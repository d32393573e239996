"""The write-strategy factory of the regulation graph indexer."""

from vorn_datastore.core.capabilities.graph_capability import (
    BaseGraphCapability
)

from vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import (
    BaseChunkSubgraphWriter as BaseChunkSubgraphWriter
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer import (
    GenericChunkSubgraphWriter as GenericChunkSubgraphWriter
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer import (
    Neo4jChunkSubgraphWriter as Neo4jChunkSubgraphWriter
)


def get_chunk_writer(capability: BaseGraphCapability, use_namespaced_id: bool = True, requires_id_namespacing: bool | None = None) -> BaseChunkSubgraphWriter:
    """
    A new writer for the capability: the batched Neo4j writer for a Neo4jGraphCapability (with `requires_id_namespacing` when it is not None), else the generic writer.
    """
