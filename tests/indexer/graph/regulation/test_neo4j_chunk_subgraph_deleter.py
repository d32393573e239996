"""The Neo4j chunk subgraph deleter on a real Neo4j server: ownership through
the MENTIONS manifest, raw and namespaced Chunk nodes, batches, files, and
failing statements."""

from __future__ import annotations

import logging

import pytest
from graph_helpers import RecordingCapability, cypher

from vorn_tavrine.indexer.graph.regulation.chunk_deletion import BaseChunkSubgraphDeleter, Neo4jChunkSubgraphDeleter

LOGGER = "Neo4jChunkSubgraphDeleter"


def build(graph, index, chunks, owned=()):
    """Chunk nodes {id: (props, [mentioned content ids])}; content nodes are created as needed;
    `owned` holds (source, target, chunk_id) CITES edges."""
    for cid, (props, mentions) in chunks.items():
        cypher(graph, "CREATE (c:Chunk {id: $id, index_name: $props.index_name}) SET c += $props",
               id=cid, props={"index_name": index, **props})
        for e in mentions:
            cypher(graph, "MATCH (c:Chunk {id: $c, index_name: $ix}) "
                          "MERGE (e:Content {id: $e, index_name: $ix}) MERGE (c)-[:MENTIONS {index_name: $ix}]->(e)",
                   c=cid, e=e, ix=props.get("index_name", index))
    for s, t, chunk_id in owned:
        cypher(graph, "MATCH (a:Content {id: $s, index_name: $ix}), (b:Content {id: $t, index_name: $ix}) "
                      "CREATE (a)-[:CITES {chunk_id: $k, index_name: $ix}]->(b)", s=s, t=t, k=chunk_id, ix=index)


def content(graph, index):
    return sorted(r["id"] for r in cypher(graph, "MATCH (e:Content {index_name: $i}) RETURN e.id AS id", i=index))


def chunk_ids(graph, index):
    return sorted(r["id"] for r in cypher(graph, "MATCH (c:Chunk {index_name: $i}) RETURN c.id AS id", i=index))


def test_contract_and_construction(graph):
    deleter = Neo4jChunkSubgraphDeleter(graph)
    assert isinstance(deleter, BaseChunkSubgraphDeleter)
    assert (deleter.capability, deleter.use_namespaced_id, deleter.logger.name) == (graph, True, LOGGER)
    assert Neo4jChunkSubgraphDeleter._extract_counts([{"nodes_deleted": None, "edges_deleted": 0}]) == (0, 0, 0)
    assert Neo4jChunkSubgraphDeleter._extract_counts(None) == (0, 0, 0)
    assert Neo4jChunkSubgraphDeleter._extract_counts([{"nodes_deleted": 3, "edges_deleted": 2,
                                                       "chunks_deleted": 1}, {"nodes_deleted": 9}]) == (3, 2, 1)


def test_single_chunk_ownership_and_namespaces(graph, index):
    build(graph, index, {
        f"{index}:a": ({"chunk_id": "a", "file_id": "F"}, ["only-a", "shared", "other-ns"]),
        f"{index}:b": ({"chunk_id": "b", "file_id": "F"}, ["shared"]),
    }, owned=[("only-a", "shared", "a"), ("shared", "shared", "a"), ("shared", "shared", "b")])
    build(graph, index + "x", {"x": ({"chunk_id": "x"}, ["other-ns"])})
    cypher(graph, "MATCH (e:Content {id: 'other-ns', index_name: $i}), (c:Chunk {id: 'x'}) "
                  "MERGE (c)-[:MENTIONS]->(e)", i=index)
    deleter = Neo4jChunkSubgraphDeleter(graph)
    assert deleter.check_chunk_exists("a", index) is True
    # Other namespaces protect nothing; an owned edge at a deleted node goes with it, uncounted.
    assert deleter.delete_chunk_subgraph("a", index) == (2, 1, 1)
    assert content(graph, index) == ["shared"] and chunk_ids(graph, index) == [f"{index}:b"]
    assert deleter.check_chunk_exists("a", index) is False
    # A chunk with no Chunk node still loses stray owned edges carrying its id.
    assert deleter.delete_chunk_subgraph("b-gone", index) == (0, 0, 0)
    cypher(graph, "MATCH (e:Content {id: 'shared', index_name: $i}) "
                  "CREATE (e)-[:CITES {chunk_id: 'gone', index_name: $i}]->(e)", i=index)
    assert deleter.delete_chunk_subgraph("gone", index) == (0, 1, 0)
    cypher(graph, "MATCH (n {index_name: $i}) DETACH DELETE n", i=index + "x")


@pytest.mark.parametrize("namespaced", [True, False])
def test_raw_and_namespaced_chunk_nodes(graph, index, namespaced):
    build(graph, index, {
        "c1": ({"chunk_id": "c1"}, ["both"]),
        f"{index}:c1": ({"chunk_id": "c1"}, ["both", "ns-only"]),
    })
    deleter = Neo4jChunkSubgraphDeleter(graph, use_namespaced_id=namespaced)
    assert deleter.check_chunk_exists("c1", index) is True
    if namespaced:
        # The chunk's two forms do not protect each other's content.
        assert deleter.delete_chunk_subgraph("c1", index) == (2, 0, 2)
        assert content(graph, index) == [] and chunk_ids(graph, index) == []
    else:
        assert deleter.delete_chunk_subgraph("c1", index) == (0, 0, 1)
        assert chunk_ids(graph, index) == [f"{index}:c1"] and content(graph, index) == ["both", "ns-only"]
        assert deleter.check_chunk_exists("c1", index) is False


def test_batches_share_ownership_inside_the_list(graph, index):
    build(graph, index, {
        f"{index}:a": ({"chunk_id": "a"}, ["ab", "a"]),
        f"{index}:b": ({"chunk_id": "b"}, ["ab"]),
        "c": ({"chunk_id": "c"}, ["bc"]),
        f"{index}:d": ({"chunk_id": "d"}, ["bc", "d"]),
    }, owned=[("a", "ab", "a"), ("bc", "d", "c")])
    deleter = Neo4jChunkSubgraphDeleter(graph)
    graph.statements.clear()
    assert deleter.delete_chunks_subgraph([], index) == (0, 0, 0) and graph.statements == []
    assert deleter.delete_chunks_subgraph(["a", f"{index}:b"], index) == (2, 0, 2)
    assert content(graph, index) == ["bc", "d"] and chunk_ids(graph, index) == ["c", f"{index}:d"]
    params = graph.statements[-1][1]
    assert params["chunk_ids"] == ["a", f"{index}:b"]
    assert params["all_chunk_ids"] == ["a", f"{index}:b", f"{index}:a", f"{index}:b"]
    # Mentioned by two chunks deleted one after the other: gone with the second.
    assert deleter.delete_chunk_subgraph("c", index) == (0, 1, 1)
    assert deleter.delete_chunk_subgraph("d", index) == (2, 0, 1)


def test_large_batches_are_sliced(graph, index):
    deleter = Neo4jChunkSubgraphDeleter(graph, use_namespaced_id=False)
    ids = [f"k{i}" for i in range(2500)]
    cypher(graph, "UNWIND $ids AS id CREATE (c:Chunk {id: id, chunk_id: id, index_name: $i})"
                  "-[:MENTIONS]->(:Content {id: id, index_name: $i})", ids=ids, i=index)
    graph.statements.clear()
    assert deleter.delete_chunks_subgraph(ids, index) == (2500, 0, 2500)
    assert [len(p["chunk_ids"]) for _, p in graph.statements] == [1000, 1000, 500]
    assert [len(p["all_chunk_ids"]) for _, p in graph.statements] == [1000, 1000, 500]


def test_the_files_of_stored_chunks(graph, index):
    build(graph, index, {
        f"{index}:a": ({"chunk_id": "a", "file_id": "F"}, []),
        "b": ({"chunk_id": "b", "file_id": "G"}, []),
        f"{index}:c": ({"chunk_id": "c"}, []),  # a Chunk node without a file id
    })
    build(graph, index + "x", {"d": ({"chunk_id": "d", "file_id": "F"}, [])})
    deleter = Neo4jChunkSubgraphDeleter(graph)
    graph.statements.clear()
    assert deleter.get_chunk_file_ids([], index) == {} and graph.statements == []
    assert deleter.get_chunk_file_ids(["a", "b", "c", "d", "zz"], index) == {"a": "F", "b": "G", "c": None}
    # Raw lookups see only the raw forms.
    assert Neo4jChunkSubgraphDeleter(graph, use_namespaced_id=False).get_chunk_file_ids(["a", "b"], index) == {
        "b": "G"}
    graph.statements.clear()
    ids = [f"k{i}" for i in range(2500)]
    assert deleter.get_chunk_file_ids(ids, index) == {}
    assert [len(p["all_chunk_ids"]) for _, p in graph.statements] == [2000, 2000, 1000]
    cypher(graph, "MATCH (n {index_name: $i}) DETACH DELETE n", i=index + "x")


def test_the_file_read_is_the_neo4j_deleters_own_not_the_contracts():
    # The contract holds the four operations of the deleter contract; reading file ids is beyond it.
    assert BaseChunkSubgraphDeleter.__abstractmethods__ == {
        "delete_chunk_subgraph", "delete_chunks_subgraph", "delete_file_subgraph", "check_chunk_exists"}
    assert not hasattr(BaseChunkSubgraphDeleter, "get_chunk_file_ids")
    assert "get_chunk_file_ids" in vars(Neo4jChunkSubgraphDeleter)


def test_file_delete(graph, index):
    build(graph, index, {
        f"{index}:f1": ({"chunk_id": "f1", "file_id": "F"}, ["mine", "with-g", "with-nofile"]),
        "old": ({"file_id": "F"}, ["old-content"]),  # an older Chunk node without chunk_id
        f"{index}:g1": ({"chunk_id": "g1", "file_id": "G"}, ["with-g"]),
        f"{index}:nofile": ({"chunk_id": "nofile"}, ["with-nofile"]),
    }, owned=[("with-g", "with-nofile", "f1"), ("with-nofile", "with-g", "old"), ("with-g", "with-g", "g1")])
    deleter = Neo4jChunkSubgraphDeleter(graph)
    assert deleter.delete_file_subgraph("never", index) == (0, 0, 0)
    assert deleter.delete_file_subgraph("F", index) == (2, 2, 2)
    # A Chunk node without file_id is outside the file and protects what it mentions.
    assert content(graph, index) == ["with-g", "with-nofile"]
    assert chunk_ids(graph, index) == [f"{index}:g1", f"{index}:nofile"]
    assert cypher(graph, "MATCH ()-[r:CITES {index_name: $i}]->() RETURN r.chunk_id AS k", i=index) == [{"k": "g1"}]


@pytest.mark.parametrize("hostile", ["x'}) MATCH (n) DETACH DELETE n //", "back\\slash\\u0060`", '"quote"'])
def test_hostile_ids_delete_nothing_else(graph, index, hostile):
    build(graph, index, {f"{index}:keep": ({"chunk_id": "keep", "file_id": "K"}, ["kept"])})
    deleter = Neo4jChunkSubgraphDeleter(graph)
    assert deleter.delete_chunk_subgraph(hostile, index) == (0, 0, 0)
    assert deleter.delete_chunks_subgraph([hostile, hostile], index) == (0, 0, 0)
    assert deleter.delete_file_subgraph(hostile, index) == (0, 0, 0)
    assert deleter.check_chunk_exists(hostile, index) is False
    assert content(graph, index) == ["kept"] and chunk_ids(graph, index) == [f"{index}:keep"]


@pytest.mark.parametrize(("call", "message"), [
    (lambda d: d.delete_chunk_subgraph("c", "N"), "Failed to delete chunk subgraph (chunk_id=c, index_name=N)"),
    (lambda d: d.delete_file_subgraph("F", "N"), "Failed to delete file subgraph (file_id=F, index_name=N)"),
    (lambda d: d.check_chunk_exists("c", "N"), "Failed to check chunk existence (chunk_id=c, index_name=N)"),
    (lambda d: d.get_chunk_file_ids(["c"], "N"), "Failed to read the files of 1 chunk(s) (index_name=N)"),
    (lambda d: d.delete_chunks_subgraph([f"k{i}" for i in range(1200)], "N"),
     "Failed to delete 200 chunk subgraphs in batch (index_name=N)"),
])
def test_failures_are_logged_and_raised(graph_url, caplog, call, message):
    graph = RecordingCapability(graph_url)
    graph.fail_on = lambda q, p: len(p.get("chunk_ids", [None])) != 1000
    deleter = Neo4jChunkSubgraphDeleter(graph)
    with caplog.at_level(logging.ERROR, logger=LOGGER), pytest.raises(RuntimeError, match="statement refused"):
        call(deleter)
    graph._driver.close()
    (record,) = caplog.records
    assert record.getMessage() == message + ": statement refused" and record.exc_info[1] is not None
