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


class RolledBack(Neo4jGraphCapability):
    """The database rolls back the first `failures` transactions with an error of `code`."""

    def __init__(self, url: str, code: str, failures: float) -> None:
        super().__init__(url)
        self.code, self.failures, self.attempts = code, failures, 0

    def _transaction(self, statement, parameters, write, max_results):
        self.attempts += 1
        if self.attempts <= self.failures:
            from neo4j.exceptions import Neo4jError

            raise Neo4jError._hydrate_neo4j(code=self.code, message="rolled back on purpose")
        return super()._transaction(statement, parameters, write, max_results)


@pytest.fixture
def clock(monkeypatch):
    """The capability's clock: each wait is recorded and moves its `monotonic` on by the wait."""
    import types

    from vorn_datastore.data_store.neo4j import graph as module

    now, waits = [1000.0], []

    def sleep(seconds):
        waits.append(seconds)
        now[0] += seconds

    monkeypatch.setattr(module, "time", types.SimpleNamespace(sleep=sleep, monotonic=lambda: now[0]))
    return waits


DEADLOCK = "Neo.TransientError.Transaction.DeadlockDetected"


@pytest.mark.parametrize("operation", ["query", "retrieve"])
def test_a_transaction_rolled_back_as_retryable_runs_again_for_every_caller(neo4j_url, clock, operation):
    graph = RolledBack(neo4j_url, DEADLOCK, failures=3)
    try:
        assert syncify(getattr(graph, operation))("RETURN 1 AS one", {}) == [{"one": 1}]
    finally:
        syncify(graph.close)()
    assert graph.attempts == 4
    assert len(clock) == 3 and all(0.8 * base <= d <= 1.2 * base for d, base in zip(clock, (1, 2, 4)))


def test_the_retry_ends_at_its_bound_with_the_last_error(neo4j_url, clock):
    from neo4j.exceptions import TransientError

    graph = RolledBack(neo4j_url, DEADLOCK, failures=float("inf"))
    try:
        with pytest.raises(TransientError, match="rolled back on purpose"):
            syncify(graph.query)("RETURN 1 AS one", {})
    finally:
        syncify(graph.close)()
    assert sum(clock) == pytest.approx(30.0) and graph.attempts == len(clock) + 1
    assert all(0.8 * 2**n <= d <= 1.2 * 2**n for n, d in enumerate(clock[:-1]))


def test_other_errors_and_an_unreachable_server_fail_at_once(neo4j_url, clock):
    import socket

    from neo4j.exceptions import ClientError, ServiceUnavailable

    refused = RolledBack(neo4j_url, "Neo.ClientError.Statement.SyntaxError", failures=1)
    with socket.socket() as probe:  # a port nobody listens on
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    unreachable = Neo4jGraphCapability(f"bolt://127.0.0.1:{port}", connection_timeout=2)
    try:
        with pytest.raises(ClientError, match="rolled back on purpose"):
            syncify(refused.query)("RETURN 1 AS one", {})
        with pytest.raises(ServiceUnavailable):
            syncify(unreachable.query)("RETURN 1 AS one", {})
    finally:
        syncify(refused.close)()
        syncify(unreachable.close)()
    assert refused.attempts == 1 and clock == []
