"""LightRAG data stores: a LightRAG engine with a record of which chunks each file holds."""

from __future__ import annotations

from abc import ABC, abstractmethod
from typing import Any

_FILE_PREFIX = "file::"
_CHUNK_PREFIX = "chunk::"


class BaseLightRAGDataStore(ABC):
    """A LightRAG engine (`instance`) and the file-to-chunk record kept in its graph."""

    @property
    @abstractmethod
    def instance(self) -> Any:
        """The LightRAG engine."""

    @abstractmethod
    async def ensure_initialized(self) -> None:
        """Prepare the engine's storages (idempotent)."""

    @abstractmethod
    async def map_file_id_to_chunk_ids_using_graph(self, file_id: str, chunk_ids: list[str]) -> None:
        """Record in the graph that the file holds these chunks."""

    @abstractmethod
    async def delete_by_document_id(self, document_id: str) -> None:
        """Delete every chunk recorded for the file."""

    @abstractmethod
    async def delete(self, chunk_id: str) -> None:
        """Delete one chunk."""


class LightRAGDataStore(BaseLightRAGDataStore):
    """A LightRAG engine on its default local storages in `working_dir`.

    `llm_model_func` and `embedding_func` are LightRAG's model and embedding
    functions; further keyword arguments go to `LightRAG` unchanged. Files are
    recorded as "file::<id>" nodes linked to "chunk::<id>" nodes of the
    engine's own graph storage.
    """

    def __init__(self, working_dir: str, llm_model_func: Any, embedding_func: Any, **lightrag_kwargs: Any) -> None:
        from lightrag import LightRAG

        self._engine = LightRAG(working_dir=working_dir, llm_model_func=llm_model_func,
                                embedding_func=embedding_func, **lightrag_kwargs)
        self._initialized = False

    @property
    def instance(self) -> Any:
        return self._engine

    async def ensure_initialized(self) -> None:
        if self._initialized:
            return
        await self._engine.initialize_storages()
        from lightrag.kg.shared_storage import initialize_pipeline_status

        await initialize_pipeline_status()
        self._initialized = True

    @property
    def _graph(self) -> Any:
        return self._engine.chunk_entity_relation_graph

    async def map_file_id_to_chunk_ids_using_graph(self, file_id: str, chunk_ids: list[str]) -> None:
        file_node = _FILE_PREFIX + file_id
        await self._graph.upsert_node(file_node, {"entity_id": file_node, "entity_type": "file"})
        for chunk_id in chunk_ids:
            chunk_node = _CHUNK_PREFIX + chunk_id
            await self._graph.upsert_node(chunk_node, {"entity_id": chunk_node, "entity_type": "chunk"})
            await self._graph.upsert_edge(file_node, chunk_node, {"keywords": "HAS_CHUNK", "weight": 1.0})
        await self._graph.index_done_callback()

    async def file_chunk_ids(self, file_id: str) -> list[str]:
        """The chunk ids recorded for the file."""
        file_node = _FILE_PREFIX + file_id
        if not await self._graph.has_node(file_node):
            return []
        edges = await self._graph.get_node_edges(file_node) or []
        ends = {end for edge in edges for end in edge if end != file_node}
        return sorted(end[len(_CHUNK_PREFIX):] for end in ends if end.startswith(_CHUNK_PREFIX))

    async def delete_by_document_id(self, document_id: str) -> None:
        for chunk_id in await self.file_chunk_ids(document_id):
            await self.delete(chunk_id)
        await self._graph.remove_nodes([_FILE_PREFIX + document_id])
        await self._graph.index_done_callback()

    async def delete(self, chunk_id: str) -> None:
        await self._engine.adelete_by_doc_id(chunk_id)
        await self._graph.remove_nodes([_CHUNK_PREFIX + chunk_id])
        await self._graph.index_done_callback()
