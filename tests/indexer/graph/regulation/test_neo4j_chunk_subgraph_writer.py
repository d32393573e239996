"""The Neo4j chunk subgraph writer on a real Neo4j server: constraints, batches,
label groups and unions, skipped edges, the payload patch, names that could
inject Cypher, and failing statements."""

from __future__ import annotations

import logging

import pytest
from graph_helpers import RecordingCapability, cypher, stored

from vorn_core.schema.graph import Edge, Node
from vorn_tavrine.indexer.graph.regulation.chunk_write import BaseChunkSubgraphWriter, Neo4jChunkSubgraphWriter
from vorn_tavrine.indexer.graph.regulation.chunk_write import neo4j_chunk_subgraph_writer as module

LOGGER = "Neo4jChunkSubgraphWriter"


def node(i, label, index, **props):
    return Node(id=i, type=label, metadata={"index_name": index, **props})


def edge(kind, s, t, st, tt, index, **props):
    return Edge(type=kind, source_id=s, target_id=t, source_type=st, target_type=tt,
                metadata={"index_name": index, **props})


def merges(graph):
    """(statement head, rows) of every batched statement the writer ran."""
    return [(q.split("MERGE ")[1].split(" {")[0].split("]")[0], len(p["rows"])) for q, p in graph.statements
            if "UNWIND" in q]


def test_construction_makes_every_constraint(graph):
    writer = Neo4jChunkSubgraphWriter(graph)
    assert isinstance(writer, BaseChunkSubgraphWriter)
    assert (writer.capability, writer.use_namespaced_id, writer.requires_id_namespacing) == (graph, True, True)
    assert writer.logger.name == LOGGER
    assert len(module._WRITABLE_LABELS) == 13 and module._WRITABLE_LABELS[0] == "Regulation"
    assert module._WRITABLE_LABELS[-2:] == ("Explanation", "Node")
    rows = cypher(graph, "SHOW CONSTRAINTS YIELD labelsOrTypes, properties, type RETURN labelsOrTypes AS l, "
                         "properties AS p, type AS t")
    unique = {r["l"][0] for r in rows if r["p"] == ["id"] and r["t"] == "UNIQUENESS"}
    assert set(module._WRITABLE_LABELS) <= unique
    again = Neo4jChunkSubgraphWriter(graph, False, False)  # IF NOT EXISTS: a second writer is fine
    assert (again.use_namespaced_id, again.requires_id_namespacing) == (False, False)


def test_upsert_groups_batches_and_counts(graph, index, caplog):
    writer = Neo4jChunkSubgraphWriter(graph)
    graph.statements.clear()
    assert writer.upsert_subgraph([], []) == (0, 0) and graph.statements == []
    nodes = [node(f"{index}:a{i}", "Article", index) for i in range(2500)]
    nodes += [node(f"{index}:c", "Clause", index, text="x"), node(f"{index}:a0", "Article", index, extra=1),
              node(f"{index}:n", None, index), node(f"{index}:e", "", index)]
    edges = [edge("HAS_CLAUSE", f"{index}:a1", f"{index}:c", "Article", "Clause", index),
             edge("HAS_CLAUSE", f"{index}:a1", f"{index}:c", "Article", "Clause", index),  # same edge twice
             edge("CITES", f"{index}:c", f"{index}:missing", "Clause", "Article", index, chunk_id="k"),
             edge("CITES", f"{index}:c", f"{index}:a2", "Clause", "Article", index, chunk_id="k"),
             edge("REL", f"{index}:n", f"{index}:a3", None, "Article", index),
             edge("REL", f"{index}:c", f"{index}:a3", "Article", "Article", index)]  # c is no Article
    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert writer.upsert_subgraph(nodes, edges) == (2504, 4)
    assert merges(graph) == [("(n:`Article`", 1000), ("(n:`Article`", 1000), ("(n:`Article`", 501),
                             ("(n:`Clause`", 1), ("(n:`Node`", 2), ("(a)-[r:`HAS_CLAUSE`", 2),
                             ("(a)-[r:`CITES`", 2), ("(a)-[r:`REL`", 1), ("(a)-[r:`REL`", 1)]
    assert [r.levelno for r in caplog.records] == [logging.WARNING]
    assert caplog.records[0].getMessage() == (
        "Skipped 2 of 6 edge(s), endpoint node not found: CITES (Clause->Article) 1/2; REL (Article->Article) 1/1")
    assert stored(graph, index) == (2503, 3)
    assert cypher(graph, "MATCH (n:Article {id: $i}) RETURN n.extra AS x", i=f"{index}:a0") == [{"x": 1}]
    assert cypher(graph, "MATCH (a:Node)-[r:REL]->(b:Article) RETURN a.id AS a", ) == [{"a": f"{index}:n"}]
    # The same call again merges onto what is there and counts the same.
    caplog.clear()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert writer.upsert_subgraph(nodes, edges, skip_log_level=logging.INFO) == (2504, 4)
    assert [r.levelno for r in caplog.records] == [logging.INFO]
    assert stored(graph, index) == (2503, 3)


def test_edge_without_endpoint_types_matches_under_every_writable_label(graph, index):
    writer = Neo4jChunkSubgraphWriter(graph)
    same = f"{index}:x"
    writer.upsert_subgraph([node(same, "Article", index), node(same, "Clause", index), node(f"{index}:y", "Chunk", index),
                            node(f"{index}:z", "Outsider", index)], [])
    written = writer.upsert_subgraph([], [edge("MENTIONS", f"{index}:y", same, "Chunk", None, index),
                                          edge("MENTIONS", f"{index}:z", same, None, None, index)])
    assert written == (0, 1)  # one edge, merged from each of the two nodes; Outsider is no writable label
    assert cypher(graph, "MATCH (:Chunk {id: $y})-[r:MENTIONS]->(t) RETURN count(r) AS c", y=f"{index}:y") == [{"c": 2}]
    head = module._build_label_match("a", None)
    assert head.startswith("a:`Regulation`|`Chapter`|") and head.endswith("|`Node`") and head.count("|") == 12
    assert module._build_label_match("b", "Clause") == "b:`Clause`"
    assert module._count_written([{"written": 2}, {"written": None}, {}, {"written": 0}]) == 2
    assert module._count_written(None) == 0


HOSTILE = [
    "X` {id: row.id}) WITH n MATCH (m:Keep) DETACH DELETE m //",
    "X\\u0060 {id: row.id}) WITH n MATCH (m:Keep) DETACH DELETE m //",
    "Article`", "Two Words", "A-B", "Ünïcode\u00a0space",
]


@pytest.mark.parametrize("name", HOSTILE)
@pytest.mark.parametrize("where", ["label", "relation", "source_type"])
def test_names_that_are_not_plain_are_refused_before_anything_is_written(graph, index, name, where):
    cypher(graph, "CREATE (:Keep {index_name: $i, id: 'keep'})", i=index)
    writer = Neo4jChunkSubgraphWriter(graph)
    nodes = [node(f"{index}:a", name if where == "label" else "Article", index)]
    edges = [edge(name if where == "relation" else "CITES", f"{index}:a", f"{index}:a",
                  name if where == "source_type" else "Article", "Article", index)]
    with pytest.raises(ValueError, match="Invalid graph label or relationship type"):
        writer.upsert_subgraph(nodes, edges)
    assert cypher(graph, "MATCH (n {index_name: $i}) RETURN labels(n) AS l", i=index) == [{"l": ["Keep"]}]
    with pytest.raises(ValueError):
        module._escape_identifier(name)


def test_ids_and_values_with_quotes_backslashes_and_cypher_are_stored_verbatim(graph, index):
    writer = Neo4jChunkSubgraphWriter(graph)
    odd = [f"{index}:'quote\"", f"{index}:back\\slash\\u0060", f"{index}:x}}) MATCH (m) DETACH DELETE m //"]
    cypher(graph, "CREATE (:Keep {index_name: $i, id: 'keep'})", i=index)
    nodes = [node(i, "Article", index, text=i) for i in odd]
    assert writer.upsert_subgraph(nodes, [edge("CITES", odd[0], odd[2], "Article", "Article", index)]) == (3, 1)
    got = cypher(graph, "MATCH (n:Article {index_name: $i}) RETURN n.id AS id, n.text AS t ORDER BY id", i=index)
    assert sorted(r["id"] for r in got) == sorted(odd) and all(r["id"] == r["t"] for r in got)
    assert stored(graph, index) == (4, 1)
    assert module._escape_identifier("HAS_CLAUSE") == "`HAS_CLAUSE`"


def test_patch_chunk_payload(graph, index):
    writer = Neo4jChunkSubgraphWriter(graph)
    raw_only = Neo4jChunkSubgraphWriter(graph, use_namespaced_id=False)
    writer.upsert_subgraph([node("c1", "Chunk", index, element_json="{}", order=1),
                            node(f"{index}:c1", "Chunk", index, element_json="{}", order=1),
                            node(f"{index}:c2", "Chunk", index, order=2),
                            node("c3", "Chunk", "elsewhere", element_json="{}")], [])
    assert writer.patch_chunk_payload("c1", index, '{"a": 1}', 7) == 2
    assert writer.patch_chunk_payload(f"{index}:c2", index, '{"b": 2}', None) == 1  # not prefixed twice
    assert writer.patch_chunk_payload("c3", index, "{}", 1) == 0
    assert writer.patch_chunk_payload("nothing", index, "{}", 1) == 0
    assert raw_only.patch_chunk_payload("c2", index, "{}", 1) == 0
    rows = cypher(graph, "MATCH (c:Chunk {index_name: $i}) RETURN c.id AS id, c.element_json AS j, c.order AS o "
                         "ORDER BY id", i=index)
    assert rows == [{"id": "c1", "j": '{"a": 1}', "o": 7}, {"id": f"{index}:c1", "j": '{"a": 1}', "o": 7},
                    {"id": f"{index}:c2", "j": '{"b": 2}', "o": None}]
    cypher(graph, "MATCH (c:Chunk {index_name: 'elsewhere'}) DETACH DELETE c")


def test_a_failing_constraint_fails_the_constructor(graph_url, caplog):
    graph = RecordingCapability(graph_url)
    graph.fail_on = lambda q, p: q.startswith("CREATE CONSTRAINT")
    with caplog.at_level(logging.ERROR, logger=LOGGER), pytest.raises(RuntimeError, match="statement refused"):
        Neo4jChunkSubgraphWriter(graph)
    assert len(graph.statements) == 1
    graph._driver.close()
    (record,) = caplog.records
    assert record.getMessage() == "Failed to ensure uniqueness constraint for label=Regulation: statement refused"
    assert record.exc_info[0] is RuntimeError


def test_a_failing_slice_keeps_earlier_slices_and_writes_no_edge(graph, index, caplog):
    writer = Neo4jChunkSubgraphWriter(graph)
    graph.fail_on = lambda q, p: "UNWIND" in q and p["rows"][0]["id"].endswith(":n1000")
    nodes = [node(f"{index}:n{i}", "Article", index) for i in range(1500)]
    with caplog.at_level(logging.ERROR, logger=LOGGER), pytest.raises(RuntimeError, match="statement refused"):
        writer.upsert_subgraph(nodes, [edge("CITES", f"{index}:n0", f"{index}:n1", "Article", "Article", index)])
    (record,) = caplog.records
    assert record.getMessage().startswith("Failed to write batch (offset=1000, size=500) for query=UNWIND $rows")
    assert record.getMessage().endswith(": statement refused") and record.exc_info[2] is not None
    assert stored(graph, index) == (1000, 0)


def test_a_server_that_stops_mid_write(spare_neo4j_node, caplog):
    from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability

    graph = Neo4jGraphCapability(spare_neo4j_node.url, connection_timeout=3)
    writer = Neo4jChunkSubgraphWriter(graph)
    nodes = [node(f"s{i}", "Article", "spare") for i in range(3000)]
    original = graph.query
    calls = []

    async def query(statement, parameters=None):
        calls.append(statement)
        if len(calls) == 2:
            spare_neo4j_node.kill()
        return await original(statement, parameters)

    graph.query = query
    with caplog.at_level(logging.ERROR, logger=LOGGER), pytest.raises(Exception) as info:
        writer.upsert_subgraph(nodes, [])
    graph._driver.close()
    assert len(calls) == 2 and not isinstance(info.value, AssertionError)
    (record,) = caplog.records
    assert record.getMessage().startswith("Failed to write batch (offset=1000, size=1000)")
    assert record.exc_info[1] is info.value
