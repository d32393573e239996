"""
The generic chunk subgraph writer: one capability call per node and per edge, for any graph store.
"""

from typing import Any

from vorn_core.schema.graph import Edge, Node
from vorn_datastore.core.capabilities.graph_capability import (
    BaseGraphCapability
)

import vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer
from vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import (
    BaseChunkSubgraphWriter as BaseChunkSubgraphWriter,
    SkippedEdgeGroupKey as SkippedEdgeGroupKey,
    format_skipped_edge_summary as format_skipped_edge_summary
)


SKIPPED_EDGES_LOG_MESSAGE: str = ...

class GenericChunkSubgraphWriter(vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer.BaseChunkSubgraphWriter):
    """
    Writes regulation chunk subgraphs through any graph capability, one `upsert_node` per node and one `upsert_relationship` per edge; ids stay un-namespaced and payload patches are not supported.
    """

    def __init__(self, capability: BaseGraphCapability) -> None:
        """Keeps the capability; makes no call to it."""

    def upsert_subgraph(self, nodes: list[Node], edges: list[Edge], skip_log_level: int = ...) -> tuple[int, int]:
        """
        Upserts every node, then every edge; gives (nodes submitted, edges the capability stored).
        """

    def patch_chunk_payload(self, chunk_id: str, index_name: str, element_json: str, order: Any) -> int:
        """
        Always raises NotImplementedError: the generic capability cannot update only an existing node.
        """
