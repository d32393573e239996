"""
The Neo4j chunk subgraph writer: batched MERGE statements per label and per edge group, under per-label uniqueness constraints on `id`, and the in-place chunk payload patch.
"""

from typing import Any

from vorn_core.schema.graph import Edge, Node
from vorn_datastore.data_store.neo4j.graph import (
    Neo4jGraphCapability
)

import vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer
from vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import (
    BaseChunkSubgraphWriter as BaseChunkSubgraphWriter,
    SkippedEdgeGroupKey as SkippedEdgeGroupKey,
    format_skipped_edge_summary as format_skipped_edge_summary
)
from vorn_tavrine.utils.graph_namespace_utils import (
    build_cypher_chunk_id_match as build_cypher_chunk_id_match
)
from vorn_tavrine.utils.id_regulation_constants import (
    NodeLabel as NodeLabel
)


SKIPPED_EDGES_LOG_MESSAGE: str = ...

CHUNK_ELEMENT_JSON_KEY: str = 'element_json'

CHUNK_ORDER_KEY: str = 'order'

class Neo4jChunkSubgraphWriter(vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer.BaseChunkSubgraphWriter):
    """
    Writes regulation chunk subgraphs into Neo4j in batched MERGE statements (at most 1000 rows each), nodes by label and edges by (relation, source label, target label), under a uniqueness constraint on `id` for every writable label, made at construction.
    """

    def __init__(self, capability: Neo4jGraphCapability, use_namespaced_id: bool = True, requires_id_namespacing: bool = True) -> None:
        """
        Keeps the capability and the two flags, then creates the uniqueness constraints.
        """

    def upsert_subgraph(self, nodes: list[Node], edges: list[Edge], skip_log_level: int = ...) -> tuple[int, int]:
        """
        Merges every node, then every edge whose two endpoints exist; gives the counts the database reports. A label or relationship type that is not a plain name is refused before anything is written.
        """

    def patch_chunk_payload(self, chunk_id: str, index_name: str, element_json: str, order: Any) -> int:
        """
        Sets an existing Chunk node's payload and sort key (None removes it); gives how many matched, never creating one.
        """

    def ensure_schema(self) -> None:
        """
        Creates the uniqueness constraint on `id` for every writable label, in order.
        """
