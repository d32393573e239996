"""The Neo4j graph capability against a real Neo4j server."""

from __future__ import annotations

import pytest

from vorn_core.concurrency import syncify
from vorn_core.schema.graph import Edge, Node
from vorn_datastore.core.capabilities.graph_capability import BaseGraphCapability
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability


@pytest.fixture
def graph(neo4j_url):
    capability = Neo4jGraphCapability(neo4j_url)
    syncify(capability.query)("MATCH (n) WHERE n.index_name = 'platform' DETACH DELETE n", {})
    yield capability
    syncify(capability.query)("MATCH (n) WHERE n.index_name = 'platform' DETACH DELETE n", {})
    syncify(capability.close)()


def test_query_and_retrieve_return_rows_as_mappings(graph):
    assert isinstance(graph, BaseGraphCapability)
    rows = syncify(graph.query)("CREATE (n:T {index_name: 'platform', k: $k}) RETURN n.k AS k", {"k": 3})
    assert rows == [{"k": 3}]
    syncify(graph.query)("UNWIND range(1, 5) AS i CREATE (:T {index_name: 'platform', k: i})", {})
    rows = syncify(graph.retrieve)("MATCH (n:T {index_name: 'platform'}) RETURN n.k AS k ORDER BY k", {},
                                   max_results=2)
    assert rows == [{"k": 1}, {"k": 2}]
    assert syncify(graph.retrieve)("MATCH (n:Nothing) RETURN n", {}) == []


def test_retrieve_refuses_writes(graph):
    with pytest.raises(Exception):
        syncify(graph.retrieve)("CREATE (:T {index_name: 'platform'})", {})
    assert syncify(graph.retrieve)("MATCH (n:T {index_name: 'platform'}) RETURN count(n) AS c", {}) == [{"c": 0}]


def test_upserts_merge_nodes_and_report_missing_endpoints(graph):
    meta = {"index_name": "platform"}
    assert syncify(graph.upsert_node)(node=Node(id="a", type="Person", metadata=meta)) == "a"
    syncify(graph.upsert_node)(node=Node(id="a", type="Person", metadata={**meta, "age": 3}))
    syncify(graph.upsert_node)(node=Node(id="b", type=None, metadata=meta))
    edge = Edge(type="KNOWS", source_id="a", target_id="b", source_type="Person", target_type=None, metadata=meta)
    assert syncify(graph.upsert_relationship)(edge=edge) == "KNOWS"
    missing = edge.model_copy(update={"target_id": "nobody"})
    assert syncify(graph.upsert_relationship)(edge=missing) is None
    rows = syncify(graph.query)(
        "MATCH (a:Person {index_name: 'platform'})-[r:KNOWS]->(b:Node) RETURN a.age AS age, count(r) AS n", {})
    assert rows == [{"age": 3, "n": 1}]


@pytest.mark.parametrize("label", ["A`B", "A B", "A-B", "X\\u0060 {id: 1})"])
def test_upserts_refuse_names_that_are_not_plain(graph, label):
    with pytest.raises(ValueError, match="Invalid graph label"):
        syncify(graph.upsert_node)(node=Node(id="a", type=label, metadata={}))
