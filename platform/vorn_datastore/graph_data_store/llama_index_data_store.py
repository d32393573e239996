"""LlamaIndex property-graph data stores: a llama-index-core property-graph store
with the language model (`llm`) and embedding model (`embed_model`, or None) of
the index built over it."""

from __future__ import annotations

import json
from typing import Any

from llama_index.core.graph_stores import SimplePropertyGraphStore


class LlamaIndexGraphRAGDataStore:
    """What every LlamaIndex graph-RAG store carries beside the property-graph
    store interface of its kind: the index's models and deletion by document id."""

    llm: Any
    embed_model: Any

    def _set_models(self, llm: Any, embed_model: Any) -> None:
        self.llm = llm
        self.embed_model = embed_model

    async def delete_by_document_id(self, document_id: str, **kwargs: Any) -> None:
        """Delete the nodes of the document (those whose metadata names it)."""
        raise NotImplementedError


def _content_document_id(content: str) -> Any:
    """The `document_id` in a chunk node's `_node_content` (the node's metadata kept whole)."""
    return json.loads(content).get("metadata", {}).get("document_id")


def _document_id(node: Any) -> Any:
    """A chunk node's own `document_id`: llama-index-core puts the node's reference
    document id in its properties, and keeps the node's metadata in `_node_content`."""
    content = node.properties.get("_node_content")
    if content is None:
        return None
    return _content_document_id(content)


class LlamaIndexSimpleGraphRAGDataStore(LlamaIndexGraphRAGDataStore, SimplePropertyGraphStore):
    """In memory, on llama-index-core's `SimplePropertyGraphStore`. The indexer gives
    its text nodes no metadata, so `delete_by_document_id` finds only nodes whose
    metadata names the document."""

    def __init__(self, llm: Any, embed_model: Any = None, **kwargs: Any) -> None:
        SimplePropertyGraphStore.__init__(self, **kwargs)
        self._set_models(llm, embed_model)

    def document_node_ids(self, document_id: str) -> list[str]:
        """The chunk nodes of the document, and the nodes extracted only from them."""
        chunks = {i for i, n in self.graph.nodes.items() if _document_id(n) == document_id}
        sources: dict[str, set[str]] = {}
        for triplet in self.graph.get_triplets():
            source = triplet[1].properties.get("triplet_source_id")
            if source is not None:
                for end in (triplet[0], triplet[2]):
                    sources.setdefault(end.id, set()).add(source)
        extracted = {i for i, s in sources.items() if s and s <= chunks}
        return sorted(chunks | extracted)

    async def delete_by_document_id(self, document_id: str, **kwargs: Any) -> None:
        ids = self.document_node_ids(document_id)
        if ids:
            self.delete(ids=ids)


def _neo4j_store_class() -> type:
    from llama_index.graph_stores.neo4j import Neo4jPropertyGraphStore

    return Neo4jPropertyGraphStore


class LlamaIndexNeo4jGraphRAGDataStore(LlamaIndexGraphRAGDataStore, _neo4j_store_class()):
    """On Neo4j through llama-index-graph-stores-neo4j (the server needs APOC Core).
    The indexer writes the chunk metadata, `document_id` among it, onto its text
    nodes; `delete_by_document_id` removes the document's chunk nodes and the
    entities that only they mention."""

    def __init__(self, llm: Any, url: str, username: str = "neo4j", password: str = "neo4j",
                 embed_model: Any = None, **kwargs: Any) -> None:
        _neo4j_store_class().__init__(self, username=username, password=password, url=url, **kwargs)
        self._set_models(llm, embed_model)

    async def delete_by_document_id(self, document_id: str, **kwargs: Any) -> None:
        # llama-index-core writes a node's reference document id over its metadata
        # `document_id`; the node's own metadata stays whole in `_node_content`.
        rows = self.structured_query("MATCH (c:Chunk) RETURN c.id AS id, c._node_content AS content")
        ids = [r["id"] for r in rows if r["content"] and _content_document_id(r["content"]) == document_id]
        if not ids:
            return
        self.structured_query(
            "MATCH (c:Chunk) WHERE c.id IN $ids "
            "OPTIONAL MATCH (e)-[:MENTIONS]->(c) "
            "WITH collect(DISTINCT c) AS chunks, collect(DISTINCT e) AS entities "
            "FOREACH (e IN [x IN entities WHERE NOT EXISTS { "
            "  MATCH (x)-[:MENTIONS]->(o:Chunk) WHERE NOT o IN chunks }] | DETACH DELETE e) "
            "FOREACH (c IN chunks | DETACH DELETE c)",
            param_map={"ids": ids})
