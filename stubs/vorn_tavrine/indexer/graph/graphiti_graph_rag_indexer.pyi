"""
The Graphiti graph RAG indexer.

Example::

    store = GraphitiNeo4jGraphRAGDataStore(uri, user, password, llm_client, embedder, index_name="ns")
    indexer = GraphitiGraphRAGIndexer(graph_store=store)
    indexer.index(elements, file_id="f1")
"""

import logging
from typing import Any

from vorn_datastore.graph_data_store.graphiti_data_store import (
    GraphitiGraphRAGDataStore
)

import vorn_tavrine.indexer.graph.graph_rag_indexer
from vorn_tavrine.indexer.graph.graph_rag_indexer import (
    BaseGraphRAGIndexer as BaseGraphRAGIndexer
)
from vorn_tavrine.model.element import Element as Element


logger: logging.Logger = ...

class GraphitiGraphRAGIndexer(vorn_tavrine.indexer.graph.graph_rag_indexer.BaseGraphRAGIndexer):
    """
    Indexes chunks into a Graphiti data store as episodes of the store's namespace.

    Each chunk reaches the store as a `Chunk` with its `chunk_id`, its text and the file id as
    `document_id`. `index_file_chunks` (and `index`) replace the file's earlier chunks: the store
    deletes by document id first. `index_chunks` and `index_chunk` add chunks without deleting.
    Files and single chunks can be deleted; reading, paging and updating are not offered.
    """

    def __init__(self, graph_store: GraphitiGraphRAGDataStore) -> None:
        """
        The store's `index_name` (Graphiti's group id) must be a non-empty string.
        """

    def index(self, elements: list[dict[str, Any]] | None, **kwargs: Any) -> dict[str, Any]:
        """`index_file_chunks` with the `file_id` (or `document_id`) option."""

    def delete(self, file_id: str | None = None, chunk_id: str | None = None, entity_id: str | None = None, **kwargs: Any) -> dict[str, Any]:
        """
        Deletes by exactly one of a file id or a chunk id (entities cannot be deleted).
        """

    def resolve_entities(self) -> None:
        """Does nothing: Graphiti resolves entities itself."""

    def index_file_chunks(self, elements: list[dict[str, Any]] | None, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Replaces the file's chunks in the store: deletes by document id, then inserts these.
        """

    def index_chunks(self, elements: list[dict[str, Any]] | None, **kwargs: Any) -> dict[str, Any]:
        """Adds the chunks of several files, one insert per file."""

    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes what the store holds under the file's document id."""

    def index_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Adds one chunk of its metadata `file_id`."""

    def get_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any] | None:
        """Not offered."""

    def update_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def delete_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes one chunk by its id alone."""
