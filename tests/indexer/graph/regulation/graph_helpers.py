"""Helpers of the regulation graph strategy tests and the graph benchmark: a
recording Neo4j capability, Cypher in one call, the contents of a namespace,
and the stamping the graph indexer does before it hands records over."""

from __future__ import annotations

import json

from vorn_core.concurrency import syncify
from vorn_core.schema.graph import Edge, Node
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability
from vorn_tavrine.utils.graph_namespace_utils import build_namespaced_edge_dict, build_namespaced_node_dict


# The corpus regulation that the whole-file tests chunk and index.
REGULATION_FILE = "PP-26-2002-keselamatan-pengangkutan-zat-radioaktif.pdf"


class RecordingCapability(Neo4jGraphCapability):
    """The real capability, recording every statement it runs (and failing on demand)."""

    def __init__(self, url: str) -> None:
        super().__init__(url)
        self.statements: list[tuple[str, dict]] = []
        self.fail_on: callable | None = None

    async def query(self, query, parameters=None):
        self.statements.append((query, parameters))
        if self.fail_on is not None and self.fail_on(query, parameters):
            raise RuntimeError("statement refused")
        return await super().query(query, parameters)


def cypher(capability, statement: str, **params):
    return syncify(Neo4jGraphCapability.query)(capability, statement, params)


def stored(graph, index: str) -> tuple[int, int]:
    """(nodes, relationships) of the namespace."""
    nodes = cypher(graph, "MATCH (n {index_name: $i}) RETURN count(n) AS c", i=index)[0]["c"]
    rels = cypher(graph, "MATCH ()-[r {index_name: $i}]->() RETURN count(r) AS c", i=index)[0]["c"]
    return nodes, rels


def stamp(chunks: list[dict], index_name: str, namespaced: bool = True) -> tuple[list[Node], list[Edge]]:
    """The records of generated chunks as the graph indexer hands them to a writer."""
    nodes, edges = [], []
    for chunk in chunks:
        meta = chunk["metadata"]
        for record in meta["nodes"]:
            if namespaced:
                record = build_namespaced_node_dict(record, index_name)
            props = {**record.get("properties", {}), "index_name": index_name}
            if record["type"] == "Chunk":
                element = {"text": chunk["text"], "structure": chunk.get("structure"),
                           "metadata": {k: v for k, v in meta.items() if k not in ("nodes", "edges")}}
                props["element_json"] = json.dumps(element, default=str)
                props["order"] = meta.get("chunk_index", meta.get("order"))
            nodes.append(Node(id=record["id"], type=record.get("type"), metadata=props))
        for record in meta["edges"]:
            if namespaced:
                record = build_namespaced_edge_dict(record, index_name)
            edges.append(Edge(type=record["type"], source_id=record["source"], target_id=record["target"],
                              source_type=record.get("source_type"), target_type=record.get("target_type"),
                              metadata={**record.get("properties", {}), "index_name": index_name}))
    return nodes, edges
