"""LlamaIndex property-graph data stores: a property-graph store with the models of its index."""

from __future__ import annotations

import json
from typing import Any

from llama_index.core.graph_stores import SimplePropertyGraphStore


def _document_id(node: Any) -> Any:
    """A chunk node's own `document_id`: llama-index-core puts the node's reference
    document id in its properties, and keeps the node's metadata in `_node_content`."""
    content = node.properties.get("_node_content")
    if content is None:
        return None
    return json.loads(content).get("metadata", {}).get("document_id")


class LlamaIndexGraphRAGDataStore(SimplePropertyGraphStore):
    """An in-memory llama-index-core property-graph store with the language model
    (`llm`) and embedding model (`embed_model`, or None) that its index uses.

    Its text nodes carry no metadata, so it cannot tell which nodes a file wrote:
    `delete_by_document_id` deletes only nodes whose properties hold the id.
    """

    def __init__(self, llm: Any, embed_model: Any = None, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        self.llm = llm
        self.embed_model = embed_model

    def document_node_ids(self, document_id: str) -> list[str]:
        """The chunk nodes of the document, and the nodes extracted only from them."""
        chunks = {i for i, n in self.graph.nodes.items() if _document_id(n) == document_id}
        sources: dict[str, set[str]] = {}
        for triplet in self.graph.get_triplets():
            for end in (triplet[0], triplet[2]):
                source = triplet[1].properties.get("triplet_source_id")
                if source is not None:
                    sources.setdefault(end.id, set()).add(source)
        extracted = {i for i, s in sources.items() if s and s <= chunks}
        return sorted(chunks | extracted)

    async def delete_by_document_id(self, document_id: str, **kwargs: Any) -> None:
        ids = self.document_node_ids(document_id)
        if ids:
            self.delete(ids=ids)


class LlamaIndexNeo4jGraphRAGDataStore(LlamaIndexGraphRAGDataStore):
    """The Neo4j kind of the store, kept in memory: its text nodes carry the chunk
    metadata with `document_id`, by which a file's nodes are deleted."""
