from typing import Any

from vorn_datastore.core.capabilities.graph_capability import (
    BaseGraphCapability
)

import vorn_tavrine.indexer.base_indexer
from vorn_tavrine.indexer.base_indexer import (
    BaseIndexer as BaseIndexer
)
from vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import (
    BaseChunkSubgraphDeleter as BaseChunkSubgraphDeleter
)
from vorn_tavrine.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory import (
    get_chunk_deleter as get_chunk_deleter
)
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import (
    BaseChunkReader as BaseChunkReader
)
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory import (
    get_chunk_reader as get_chunk_reader
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import (
    BaseChunkSubgraphWriter as BaseChunkSubgraphWriter
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.chunk_writer_factory import (
    get_chunk_writer as get_chunk_writer
)
from vorn_tavrine.utils.graph_namespace_utils import (
    build_namespaced_edge_dict as build_namespaced_edge_dict,
    build_namespaced_node_dict as build_namespaced_node_dict
)
from vorn_tavrine.utils.id_regulation_constants import (
    NodeLabel as NodeLabel
)


UNCATEGORIZED_TEXT: str = 'uncategorized'

CHUNK_ELEMENT_JSON_KEY: str = 'element_json'

CHUNK_ORDER_KEY: str = 'order'

class GraphIndexer(vorn_tavrine.indexer.base_indexer.BaseIndexer):
    """
    Indexes regulation chunks, whose metadata carries the graph data generator's `nodes` and
    `edges`, into a graph store shared by several namespaces.

    Every write validates all its chunks first, then deletes the subgraph the chunks (or, for
    `index_file_chunks`, the whole file) wrote before, then upserts the nodes and edges in one
    writer call; each chunk's `Chunk` node carries the chunk itself (`element_json`) and its sort
    key (`order`), from which the reads return it. A chunk id whose stored Chunk node belongs to
    another file is refused before anything is deleted or written (read through the deleter's
    `get_chunk_file_ids` where it has one, else from a Neo4j store; a host's deleter over another
    store writes unchecked, with one warning). Every node and edge carries
    `index_name`; where the writer asks for it, node ids are written as "{index_name}:{id}". The
    writer, deleter and reader are resolved when first needed and kept after their first success;
    the deleter and reader exist for a Neo4jGraphCapability only. Writes, deletes and updates
    report failures in their result; reads raise them.
    """

    def __init__(self, graph_capability: BaseGraphCapability, index_name: str, use_namespaced_id: bool = True, requires_id_namespacing: bool | None = None) -> None:
        """
        `index_name` is the namespace (not blank); `use_namespaced_id` makes chunk lookups also match "{index_name}:{chunk_id}"; `requires_id_namespacing` overrides the writer's own choice of namespaced node ids (False when `use_namespaced_id` is False and it is not given). `use_namespaced_id=False` with `requires_id_namespacing=True` on Neo4j is refused: such chunks could not be found again.
        """

    def index_file_chunks(self, elements: list[dict[str, Any]], file_id: str, **kwargs: Any) -> dict[str, Any]:
        """
        Replaces the file's subgraph by the chunks' (all must carry `file_id`, and none may be another file's stored chunk); with the write counts.
        """

    def index_chunks(self, elements: list[dict[str, Any]], **kwargs: Any) -> dict[str, Any]:
        """
        Replaces each chunk's subgraph by its new one (none may be another file's stored chunk); with the write counts.
        """

    def index_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Replaces one chunk's subgraph (unless another file holds the chunk); with `chunk_id` and the write counts.
        """

    def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: Any) -> dict[str, Any]:
        """
        Page `page` (from 0) of the file's retrievable chunks, `size` per page, by `order`.
        """

    def delete_file_chunks(self, file_id: str, **kwargs: Any) -> dict[str, Any]:
        """Deletes the file's chunks and what only they mention; with the counts."""

    def get_chunk(self, chunk_id: str, file_id: str, **kwargs: Any) -> dict[str, Any] | None:
        """The chunk's stored payload, or None (`file_id` is not used)."""

    def update_chunk(self, element: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Replaces a stored chunk's subgraph; fails when it has no Chunk node or another file holds it.
        """

    def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, Any], **kwargs: Any) -> dict[str, Any]:
        """
        Merges the keys over the stored metadata: in place on the payload, or, when they name `nodes` or `edges`, by rebuilding the chunk's subgraph.
        """

    def delete_chunk(self, chunk_id: str, file_id: str = '', **kwargs: Any) -> dict[str, Any]:
        """
        Deletes the chunk's Chunk node, its owned edges and what only it mentions; with the counts.
        """
