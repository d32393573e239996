"""
The Neo4j chunk subgraph deleter: a chunk, a list of chunks or a file, with what they own.
"""

from vorn_datastore.data_store.neo4j.graph import (
    Neo4jGraphCapability
)

import vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter
from vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import (
    BaseChunkSubgraphDeleter as BaseChunkSubgraphDeleter
)
from vorn_tavrine.utils.graph_namespace_utils import (
    build_cypher_chunk_id_match as build_cypher_chunk_id_match,
    build_namespaced_id as build_namespaced_id
)


class Neo4jChunkSubgraphDeleter(vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter.BaseChunkSubgraphDeleter):
    """
    Deletes regulation chunk subgraphs from Neo4j: the content nodes no other Chunk node of the namespace mentions, the owned edges carrying the chunk ids, and the Chunk nodes themselves.
    """

    def __init__(self, capability: Neo4jGraphCapability, use_namespaced_id: bool = True) -> None:
        """
        Keeps the capability; `use_namespaced_id` also matches Chunk nodes by their namespaced id.
        """

    def delete_chunk_subgraph(self, chunk_id: str, index_name: str) -> tuple[int, int, int]:
        """
        Deletes the chunk's exclusive content, its owned edges and its Chunk nodes (raw and namespaced).
        """

    def delete_chunks_subgraph(self, chunk_ids: list[str], index_name: str) -> tuple[int, int, int]:
        """
        Deletes what the listed chunks own, one statement per slice of `_BATCH_SIZE` ids; gives the sums.
        """

    def delete_file_subgraph(self, file_id: str, index_name: str) -> tuple[int, int, int]:
        """
        Deletes every Chunk node of the file with the content no chunk outside the file mentions.
        """

    def check_chunk_exists(self, chunk_id: str, index_name: str) -> bool:
        """
        Whether a Chunk node of the chunk exists in the namespace; changes nothing.
        """

    def get_chunk_file_ids(self, chunk_ids: list[str], index_name: str) -> dict[str, str | None]:
        """
        The file id of each listed chunk stored in the namespace (raw or namespaced), by raw chunk id; None for a Chunk node without one; one statement per slice of `_BATCH_SIZE` ids; changes nothing.
        """
