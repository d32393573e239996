"""The Neo4j chunk reader: stored chunk payloads by id and page by page."""

from typing import Any

from vorn_datastore.data_store.neo4j.graph import (
    Neo4jGraphCapability
)

import vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import (
    BaseChunkReader as BaseChunkReader
)
from vorn_tavrine.utils.graph_namespace_utils import (
    build_cypher_chunk_id_match as build_cypher_chunk_id_match
)


CHUNK_ELEMENT_JSON_KEY: str = 'element_json'

CHUNK_ORDER_KEY: str = 'order'

class Neo4jChunkReader(vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader.BaseChunkReader):
    """
    Reads the chunk payloads stored on Neo4j Chunk nodes: one by id (raw, or also namespaced when `use_namespaced_id`), or a page of a file's in `order`.
    """

    def __init__(self, capability: Neo4jGraphCapability, use_namespaced_id: bool = True) -> None:
        """Keeps the capability; no contact with the store."""

    def get_chunk(self, chunk_id: str, index_name: str) -> dict[str, Any] | None:
        """The stored payload of the chunk, or None."""

    def get_file_chunks(self, file_id: str, index_name: str, page: int, size: int) -> dict[str, Any]:
        """One page of the file's payloads in `order`, with its pagination."""
