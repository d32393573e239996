from typing import Any, Self

from vorn_datastore.graph_data_store.light_rag_data_store import (
    BaseLightRAGDataStore
)

import vorn_tavrine.indexer.graph.graph_rag_indexer
from vorn_tavrine.indexer.graph.graph_rag_indexer import (
    BaseGraphRAGIndexer as BaseGraphRAGIndexer
)
from vorn_tavrine.model.element import Element as Element


class LightRAGGraphRAGIndexer(vorn_tavrine.indexer.graph.graph_rag_indexer.BaseGraphRAGIndexer):
    """
    Indexes a file's chunks into the LightRAG engine of a LightRAG data store.

    Each chunk's text goes to the engine under its `chunk_id`, and the store records which chunks
    the file holds. `index_file_chunks` replaces the file's earlier chunks (deleted by file id
    first); a file or a single chunk can be deleted. The engine resolves entities itself.
    Reading, paging, updating and single-chunk indexing are not offered. The indexer pickles with its
    store, initialised again on the other side, when the store's class says how it pickles: the LightRAG
    engine itself does not.

    Example::

        store = LightRAGDataStore(working_dir, llm_model_func, embedding_func)
        indexer = LightRAGGraphRAGIndexer(graph_store=store)
        indexer.index_file_chunks([{"text": "...", "metadata": {"source": "a.pdf",
            "source_type": "pdf", "loaded_datetime": "2025-01-01T00:00:00",
            "chunk_id": "c1", "file_id": "f1"}}], file_id="f1")
    """

    def __init__(self, graph_store: BaseLightRAGDataStore) -> None:
        """Keeps the store and initialises it once."""

    def resolve_entities(self) -> None:
        """Does nothing: the engine resolves entities while it indexes."""

    def index_file_chunks(self, elements: list[dict[str, Any]] | None, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Replaces the file's chunks: deletes what the store recorded for it, then indexes these.
        """

    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: Any) -> dict[str, Any]:
        """Not offered."""

    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes every chunk the store recorded for the file."""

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
        """Deletes one chunk (`file_id` is not used)."""

    def __getstate__(self) -> dict[str, Any]:
        """
        The instance's settings: its attributes without what it opened or cached.
        """

    def __setstate__(self, state: dict[str, Any]) -> None:
        """Restores the settings; what was left out is rebuilt before first use."""

    def __copy__(self) -> Self:
        """A new instance sharing every attribute of this one."""
