"""The strategy contracts, the skipped-edge summary, the generic writer over a
scripted capability and over Neo4j, the factories and the package exports."""

from __future__ import annotations

import importlib
import logging

import pytest
from graph_helpers import cypher, stored

from vorn_core.schema.graph import Edge, Node
from vorn_datastore.core.capabilities.graph_capability import BaseGraphCapability
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability
from vorn_tavrine.indexer.graph.regulation.chunk_deletion import (
    BaseChunkSubgraphDeleter,
    Neo4jChunkSubgraphDeleter,
    get_chunk_deleter,
)
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval import BaseChunkReader, Neo4jChunkReader, get_chunk_reader
from vorn_tavrine.indexer.graph.regulation.chunk_write import (
    BaseChunkSubgraphWriter,
    GenericChunkSubgraphWriter,
    Neo4jChunkSubgraphWriter,
    get_chunk_writer,
)
from vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import (
    SKIPPED_EDGES_LOG_MESSAGE,
    SkippedEdgeGroupKey,
    format_skipped_edge_summary,
)

K = SkippedEdgeGroupKey


@pytest.mark.parametrize(("groups", "text"), [
    ({K("CITES", "Clause", "Article"): (17, 17), K("MENTIONS", "Chunk", "Regulation"): (1, 3)},
     "CITES (Clause->Article) 17/17; MENTIONS (Chunk->Regulation) 1/3"),
    ({K("CITES", None, "Article"): (2, 5)}, "CITES (None->Article) 2/5"),
    ({K("X", None, None): (1, 1)}, "X (None->None) 1/1"),
    ({}, ""),
    ({K("MENTIONS", "Chunk", "Clause"): (1, 1), K("CITES", "Clause", "Clause"): (1, 1)},
     "MENTIONS (Chunk->Clause) 1/1; CITES (Clause->Clause) 1/1"),
])
def test_skipped_edge_summary(groups, text):
    assert format_skipped_edge_summary(groups) == text
    assert SKIPPED_EDGES_LOG_MESSAGE == "Skipped %d of %d edge(s), endpoint node not found: %s"
    assert K._fields == ("relation", "source_type", "target_type")


@pytest.mark.parametrize(("base", "calls"), [
    (BaseChunkSubgraphWriter, {"upsert_subgraph": ([], []), "patch_chunk_payload": ("c", "i", "{}", 1)}),
    (BaseChunkSubgraphDeleter, {"delete_chunk_subgraph": ("c", "i"), "delete_chunks_subgraph": ([], "i"),
                                "delete_file_subgraph": ("f", "i"), "check_chunk_exists": ("c", "i")}),
    (BaseChunkReader, {"get_chunk": ("c", "i"), "get_file_chunks": ("f", "i", 0, 1)}),
])
def test_contracts_are_abstract_and_their_base_forms_refuse(base, calls):
    with pytest.raises(TypeError):
        base()
    delegating = type("Delegating", (base,), {name: (lambda n: lambda self, *a: getattr(base, n)(self, *a))(name)
                                              for name in calls})
    for name, args in calls.items():
        with pytest.raises(NotImplementedError) as info:
            getattr(delegating(), name)(*args)
        assert str(info.value) == f"{name} must be implemented by subclasses of {base.__name__}"
    assert base.__abstractmethods__ == frozenset(calls)


class ScriptedGraph(BaseGraphCapability):
    def __init__(self, results=None, fail_node=None):
        self.calls, self.results, self.fail_node = [], list(results or []), fail_node

    async def upsert_node(self, node):
        self.calls.append(("node", node.id))
        if node.id == self.fail_node:
            raise RuntimeError("node refused")

    async def upsert_relationship(self, edge):
        self.calls.append(("edge", edge.type))
        return self.results.pop(0)


def edges(kind, st, tt, n):
    return [Edge(type=kind, source_id="s", target_id="t", source_type=st, target_type=tt) for _ in range(n)]


def test_generic_writer(caplog):
    graph = ScriptedGraph([None] * 17 + ["x", None, 0])
    writer = GenericChunkSubgraphWriter(graph)
    assert writer.requires_id_namespacing is False and writer.logger.name == "GenericChunkSubgraphWriter"
    nodes = [Node(id="a", type="Article"), Node(id="a", type=None)]
    with caplog.at_level(logging.INFO, logger="GenericChunkSubgraphWriter"):
        assert writer.upsert_subgraph(nodes, edges("CITES", "Clause", "Article", 17)
                                      + edges("MENTIONS", "Chunk", "Regulation", 3)) == (2, 2)
    assert graph.calls[:3] == [("node", "a"), ("node", "a"), ("edge", "CITES")]
    (record,) = caplog.records
    assert record.levelno == logging.WARNING and record.getMessage() == (
        "Skipped 18 of 20 edge(s), endpoint node not found: "
        "CITES (Clause->Article) 17/17; MENTIONS (Chunk->Regulation) 1/3")
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="GenericChunkSubgraphWriter"):
        assert writer.upsert_subgraph([], []) == (0, 0)
        assert GenericChunkSubgraphWriter(ScriptedGraph([False, None])).upsert_subgraph(
            [], edges("R", None, None, 2), skip_log_level=logging.INFO) == (0, 1)
    assert [(r.levelno, r.getMessage()[-18:]) for r in caplog.records] == [(logging.INFO, "R (None->None) 1/2")]
    failing = ScriptedGraph(fail_node="b")
    with pytest.raises(RuntimeError, match="node refused"):
        GenericChunkSubgraphWriter(failing).upsert_subgraph([Node(id="b", type="T"), Node(id="c", type="T")],
                                                            edges("R", "T", "T", 1))
    assert failing.calls == [("node", "b")]
    with pytest.raises(NotImplementedError) as info:
        writer.patch_chunk_payload("c", "i", "{}", 1)
    assert str(info.value).startswith("GenericChunkSubgraphWriter cannot patch a chunk payload: matching an existing")


class GenericOverNeo4j(BaseGraphCapability):
    """Only the generic operations of the Neo4j capability: the factory must not treat it as Neo4j."""

    def __init__(self, neo4j):
        self.neo4j = neo4j

    async def upsert_node(self, node):
        return await self.neo4j.upsert_node(node=node)

    async def upsert_relationship(self, edge):
        return await self.neo4j.upsert_relationship(edge=edge)


def test_generic_writer_on_a_real_store(graph, index):
    writer = get_chunk_writer(GenericOverNeo4j(graph), True, True)
    assert type(writer) is GenericChunkSubgraphWriter and writer.requires_id_namespacing is False
    meta = {"index_name": index}
    nodes = [Node(id=f"{index}:a", type="Article", metadata=meta), Node(id=f"{index}:c", type="Chunk", metadata=meta)]
    out = writer.upsert_subgraph(nodes, [
        Edge(type="MENTIONS", source_id=f"{index}:c", target_id=f"{index}:a", source_type="Chunk",
             target_type="Article", metadata=meta),
        Edge(type="MENTIONS", source_id=f"{index}:c", target_id="absent", source_type="Chunk", target_type=None,
             metadata=meta)])
    assert out == (2, 1) and stored(graph, index) == (2, 1)


def test_factories(graph):
    class Derived(Neo4jGraphCapability):
        pass

    derived = Derived.__new__(Derived)
    derived.__dict__.update(graph.__dict__)
    for capability in (graph, derived):
        writer = get_chunk_writer(capability)
        assert type(writer) is Neo4jChunkSubgraphWriter and writer.requires_id_namespacing is True
        assert type(get_chunk_deleter(capability)) is Neo4jChunkSubgraphDeleter
        assert type(get_chunk_reader(capability)) is Neo4jChunkReader
    assert get_chunk_writer(graph, False, False).requires_id_namespacing is False
    assert get_chunk_writer(graph, False).use_namespaced_id is False
    assert get_chunk_deleter(graph, False).use_namespaced_id is False
    assert get_chunk_reader(graph).use_namespaced_id is True
    assert get_chunk_reader(graph) is not get_chunk_reader(graph)
    other = ScriptedGraph()
    assert type(get_chunk_writer(other, False, True)) is GenericChunkSubgraphWriter
    for factory, what in ((get_chunk_deleter, "deletion"), (get_chunk_reader, "retrieval")):
        with pytest.raises(TypeError) as info:
            factory(other)
        assert str(info.value) == f"GraphIndexer only supports Neo4jGraphCapability for chunk {what}; got ScriptedGraph."


@pytest.mark.parametrize(("package", "names"), [
    ("chunk_write", ["BaseChunkSubgraphWriter", "GenericChunkSubgraphWriter", "Neo4jChunkSubgraphWriter",
                     "get_chunk_writer"]),
    ("chunk_deletion", ["BaseChunkSubgraphDeleter", "Neo4jChunkSubgraphDeleter", "get_chunk_deleter"]),
    ("chunk_retrieval", ["BaseChunkReader", "Neo4jChunkReader", "get_chunk_reader"]),
])
def test_package_exports(package, names):
    assert importlib.import_module(f"vorn_tavrine.indexer.graph.regulation.{package}").__all__ == names
