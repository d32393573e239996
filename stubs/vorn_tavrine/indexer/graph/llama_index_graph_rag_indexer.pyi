import logging
from typing import Any, Self

from vorn_datastore.graph_data_store.llama_index_data_store import (
    LlamaIndexGraphRAGDataStore
)

import vorn_tavrine.indexer.graph.graph_rag_indexer
from vorn_tavrine.indexer.graph.graph_rag_indexer import (
    BaseGraphRAGIndexer as BaseGraphRAGIndexer
)
from vorn_tavrine.indexer.graph.utils.schema_validator import (
    validate_kg_schema as validate_kg_schema
)
from vorn_tavrine.model.element import Element as Element


logger: logging.Logger = ...

class LlamaIndexGraphRAGIndexer(vorn_tavrine.indexer.graph.graph_rag_indexer.BaseGraphRAGIndexer):
    """
    Indexes chunks into a LlamaIndex property-graph store through a `PropertyGraphIndex`.

    The index extracts entities and relations from each chunk's text with the store's language
    model: by default with a dynamic extractor (the type lists are hints), in strict mode with a
    schema extractor bound to the allowed types and a validated schema. `index_file_chunks`
    replaces a file's earlier chunks on the Neo4j kind of store, whose nodes carry the file id;
    the plain store's nodes carry no metadata, so it cannot delete by file id: there each call
    adds the file's chunks beside the earlier ones, and `delete_file_chunks` reports that it
    could not delete them. Only the two file-level writes are offered. The indexer pickles as its
    store and options, its index opened again on the other side; the Neo4j kind of store holds a
    live driver and does not pickle.
    """

    def __init__(self, graph_store: LlamaIndexGraphRAGDataStore, allowed_entity_types: list[str] | None = None, allowed_relation_types: list[str] | None = None, kg_validation_schema: dict[str, list[str]] | None = None, strict_mode: bool = False, kg_extractors: list[Any] | None = None, vector_store: Any | None = None, max_triplets_per_chunk: int = 10, num_workers: int = 4, **kwargs: Any) -> None:
        """
        Opens the index over the store; further options go to `PropertyGraphIndex.from_existing`.
        """

    def resolve_entities(self) -> None:
        """Does nothing."""

    def index_file_chunks(self, elements: list[dict[str, Any]], file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Inserts the file's chunks (replacing its earlier ones on the Neo4j kind of store).
        """

    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Deletes the file's nodes through the store, on an event loop of its own; on a store other than the Neo4j kind, whose nodes carry no file id, the result says that they could not be deleted.
        """

    def index_chunks(self, elements: list[dict[str, Any]], **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def index_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def get_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any] | None:
        """Not offered."""

    def update_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def delete_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""

    def __copy__(self) -> Self:
        """A new instance sharing every attribute of this one."""
