"""The regulation graph indexer on the real Neo4j strategies: namespacing
settings, validation and the retrievable payload, the write paths with their
delete-first rule, reads, updates, metadata patches and deletes."""

from __future__ import annotations

import json
import logging

import pytest
from graph_helpers import REGULATION_FILE as NAME
from graph_helpers import cypher, stored

from vorn_datastore.core.capabilities.graph_capability import BaseGraphCapability
from vorn_tavrine.indexer.graph.regulation import GraphIndexer
from vorn_tavrine.indexer.graph.regulation import graph_indexer as module


def chunk(cid, fid="f1", mentions=("law",), text="Pasal 1 §", order=None, **extra):
    """An enriched chunk: its concept nodes, its Chunk node last, MENTIONS edges."""
    nodes = [{"id": m, "type": "Concept", "properties": {"id": m, "name": m}} for m in mentions]
    nodes.append({"id": cid, "type": "Chunk", "properties": {"id": cid, "chunk_id": cid, "file_id": fid}})
    edges = [{"type": "MENTIONS", "source": cid, "target": m, "source_type": "Chunk", "target_type": "Concept"}
             for m in mentions]
    meta = {"chunk_id": cid, "file_id": fid, **({"chunk_index": order} if order is not None else {}), **extra,
            "nodes": nodes, "edges": edges}
    return {"text": text, "structure": "paragraph", "metadata": meta}


def ids(graph, index, label):
    rows = cypher(graph, f"MATCH (n:{label} {{index_name: $i}}) RETURN n.id AS id ORDER BY id", i=index)
    return [r["id"] for r in rows]


class OtherCapability(BaseGraphCapability):
    async def upsert_node(self, *args, **kwargs):
        raise AssertionError("never written")

    async def upsert_relationship(self, *args, **kwargs):
        raise AssertionError("never written")


@pytest.fixture
def indexer(graph, index):
    return GraphIndexer(graph, index)


# ----------------------------------------------------------- construction --


@pytest.mark.parametrize("name", [None, "", "  \t"])
def test_blank_index_names_are_refused(graph, name):
    with pytest.raises(ValueError, match="`index_name` must be a non-empty, non-whitespace string"):
        GraphIndexer(graph, name)


def test_fields_and_the_namespacing_table(graph, index):
    ix = GraphIndexer(graph, f" {index} ")
    assert list(vars(ix)) == ["graph_capability", "index_name", "use_namespaced_id", "_requires_id_namespacing",
                              "logger", "_chunk_deleter", "_chunk_writer", "_chunk_reader"]
    assert ix.index_name == f" {index} " and ix._requires_id_namespacing is None
    assert ix._id_namespace_prefix() == f" {index} "
    assert GraphIndexer(graph, index, use_namespaced_id=False)._requires_id_namespacing is False
    assert GraphIndexer(graph, index, use_namespaced_id=False)._id_namespace_prefix() is None
    assert GraphIndexer(graph, index, requires_id_namespacing=False)._id_namespace_prefix() is None
    other = GraphIndexer(OtherCapability(), index, requires_id_namespacing=True)
    assert other._id_namespace_prefix() is None


def test_raw_lookups_with_namespaced_ids_are_refused(graph, index):
    with pytest.raises(ValueError, match="use_namespaced_id=False cannot be combined"):
        GraphIndexer(graph, index, use_namespaced_id=False, requires_id_namespacing=True)


def test_strategies_are_resolved_once_and_failures_retried(graph, index, monkeypatch):
    calls = []
    real = module.get_chunk_deleter

    def flaky(*args):
        calls.append(args)
        if len(calls) == 1:
            raise RuntimeError("not yet")
        return real(*args)

    monkeypatch.setattr(module, "get_chunk_deleter", flaky)
    ix = GraphIndexer(graph, index)
    assert ix.delete_chunk("c")["error_message"] == "not yet"
    assert ix.delete_chunk("c")["success"] and ix.delete_chunk("c")["success"]
    assert len(calls) == 2 and calls[1] == (graph, True)


def test_other_capabilities_meet_the_type_error_before_any_write(index):
    ix = GraphIndexer(OtherCapability(), index)
    for result in (ix.index_chunks([chunk("a")]), ix.index_file_chunks([chunk("a")], "f1"), ix.delete_chunk("a")):
        assert not result["success"] and "OtherCapability" in result["error_message"]
    with pytest.raises(TypeError, match="OtherCapability"):
        ix.get_chunk("a", "f1")


# ------------------------------------------------ validation and payload --


@pytest.mark.parametrize("element,message", [
    ({"text": "t"}, "Missing required metadata field: 'chunk_id'"),
    ({"text": "t", "metadata": {"chunk_id": "", "file_id": "f"}}, "Missing required metadata field: 'chunk_id'"),
    ({"text": "t", "metadata": {"chunk_id": "c", "file_id": None}}, "Missing required metadata field: 'file_id'"),
    ({"text": "t", "metadata": {"chunk_id": "c", "file_id": "f", "nodes": []}},
     "Chunk is missing 'nodes' or 'edges' metadata. Ensure IDRegulationGraphDataGenerator ran before indexing. "
     "chunk_id=c"),
])
def test_validation_messages(indexer, element, message):
    with pytest.raises(ValueError) as err:
        indexer._validate_and_parse(element)
    assert str(err.value) == message
    assert indexer.index_chunk(element)["error_message"] == message


def test_payload_is_idempotent_unescaped_and_keeps_the_sort_key(indexer):
    element = chunk("c1", text="Pasal 1 § é", order=0, order_extra=1)
    element["metadata"]["order"] = 5.0
    del element["structure"]
    meta = indexer._validate_and_parse(element)
    props = meta["nodes"][-1]["properties"]
    first = props["element_json"]
    indexer._validate_and_parse(element)
    assert props["element_json"] == first and "element_json" not in json.loads(first)["metadata"]["nodes"][-1][
        "properties"]
    assert "§ é" in first and json.loads(first)["structure"] == "uncategorized" and props["order"] == 0
    assert first.startswith('{"text": "Pasal 1 § é", "structure": "uncategorized", "metadata": {"chunk_id": "c1"')

    kept = chunk("c2")
    kept["metadata"]["nodes"][-1]["properties"]["order"] = 3
    assert indexer._validate_and_parse(kept)["nodes"][-1]["properties"]["order"] == 3
    assert "order" not in indexer._validate_and_parse(chunk("c3"))["nodes"][-1]["properties"]
    assert GraphIndexer._resolve_chunk_order({"chunk_index": None, "order": 2.0}) == 2.0


def test_stamping_namespaces_records_only(indexer, index):
    element = chunk("c1")
    element["metadata"]["nodes"][0]["properties"]["index_name"] = "elsewhere"
    element["metadata"]["edges"][0]["properties"] = {"chunk_id": "c1", "source_type": "X"}
    del element["metadata"]["edges"][0]["source_type"]
    meta = indexer._validate_and_parse(element)
    nodes, edges = indexer._stamp_nodes(meta), indexer._stamp_edges(meta)
    assert [n.id for n in nodes] == [f"{index}:law", f"{index}:c1"]
    assert nodes[0].metadata["index_name"] == index and nodes[1].metadata["chunk_id"] == "c1"
    assert (edges[0].source_id, edges[0].target_id, edges[0].source_type) == (f"{index}:c1", f"{index}:law", None)
    assert edges[0].metadata == {"chunk_id": "c1", "source_type": "X", "index_name": index}
    assert meta["nodes"][0]["id"] == "law" and json.loads(nodes[1].metadata["element_json"])["metadata"][
        "nodes"][0]["id"] == "law"
    assert GraphIndexer._dict_to_node({"id": "x", "type": ""}).type == "Node"


# ----------------------------------------------------------------- writes --


def test_index_read_update_and_delete_round_trip(indexer, graph, index):
    result = indexer.index_file_chunks([chunk("c1", order=1), chunk("c2", mentions=("law", "tax"), order=2)], "f1")
    assert result == {"success": True, "error_message": "", "total": 2, "nodes_written": 5, "edges_written": 3,
                      "edges_skipped": 0}
    assert ids(graph, index, "Concept") == [f"{index}:law", f"{index}:tax"]
    assert stored(graph, index) == (4, 3)
    page = indexer.get_file_chunks("f1", page=0, size=1)
    assert [c["metadata"]["chunk_id"] for c in page["chunks"]] == ["c1"]
    assert page["pagination"] == {"page": 0, "size": 1, "total_chunks": 2, "total_pages": 2, "has_next": True,
                                  "has_previous": False}
    assert indexer.get_chunk("c2", "another file")["text"] == "Pasal 1 §"

    # Re-indexing the file with fewer chunks removes the one that is gone, and what only it mentioned.
    assert indexer.index_file_chunks([chunk("c1", order=1)], "f1")["total"] == 1
    assert ids(graph, index, "Chunk") == [f"{index}:c1"] and stored(graph, index) == (2, 1)

    updated = indexer.update_chunk(chunk("c1", mentions=("tax",), text="new", order=1))
    assert updated["success"] and updated["nodes_written"] == 2
    assert indexer.get_chunk("c1", "f1")["text"] == "new" and ids(graph, index, "Concept") == [f"{index}:tax"]

    deleted = indexer.delete_chunk("c1")
    assert (deleted["success"], deleted["chunk_id"], deleted["nodes_deleted"], deleted["chunks_deleted"]) == (
        True, "c1", 1, 1)
    assert stored(graph, index) == (0, 0) and indexer.get_chunk("c1", "f1") is None


def test_index_chunks_keeps_chunks_not_in_the_batch_and_shared_nodes(indexer, graph, index):
    indexer.index_chunks([chunk("c1"), chunk("c2")])
    assert indexer.index_chunks([chunk("c1", mentions=("tax",))])["success"]
    # c2 still mentions "law": it survives c1's re-index.
    assert ids(graph, index, "Concept") == [f"{index}:law", f"{index}:tax"]
    assert indexer.delete_file_chunks("f1") == {"success": True, "error_message": "", "file_id": "f1",
                                                "nodes_deleted": 2, "edges_deleted": 0, "chunks_deleted": 2}
    assert indexer.index_chunks([]) == {"success": True, "error_message": "", "total": 0, "nodes_written": 0,
                                        "edges_written": 0, "edges_skipped": 0}


def test_ownership_check_lists_ten_ids_and_deletes_nothing(indexer, graph, index):
    indexer.index_file_chunks([chunk("keep")], "f1")
    batch = [chunk(f"x{i}", fid="F1") for i in range(12)]
    result = indexer.index_file_chunks(batch, "f1")
    listed = ", ".join(f"'x{i}'" for i in range(10))
    assert result["error_message"] == f"All chunks must have file_id='f1'; mismatched chunk_ids: [{listed}] (+2 more)"
    assert result["total"] == 0 and ids(graph, index, "Chunk") == [f"{index}:keep"]
    ten = indexer.index_file_chunks(batch[:10], "f1")["error_message"]
    assert ten.endswith(f"[{listed}]")


HELD = "Chunk ids already held by another file: {}; delete them from that file before indexing them for another"


def test_a_chunk_id_held_by_another_file_is_refused_and_nothing_is_written(indexer, graph, index):
    indexer.index_file_chunks([chunk("c1", fid="OTHER", text="theirs"), chunk("c2", fid="OTHER")], "OTHER")
    before, theirs = stored(graph, index), indexer.get_chunk("c1", "OTHER")
    taken = [chunk("h1", fid="HF", mentions=("mine",)), chunk("c1", fid="HF", text="taken")]
    message = HELD.format("'c1' (file_id='OTHER')")
    for result in (indexer.index_file_chunks(taken, "HF"), indexer.index_chunks(taken), indexer.index_chunk(taken[1]),
                   indexer.update_chunk(taken[1])):
        assert (result["success"], result["error_message"]) == (False, message)
        assert result["nodes_written"] == 0
    assert stored(graph, index) == before and indexer.get_chunk("c1", "OTHER") == theirs
    assert ids(graph, index, "Chunk") == [f"{index}:c1", f"{index}:c2"]
    assert indexer.delete_file_chunks("HF")["chunks_deleted"] == 0 and stored(graph, index) == before
    # The owner re-indexes its chunks as before; a raw-id Chunk node is held all the same.
    assert indexer.index_file_chunks([chunk("c1", fid="OTHER")], "OTHER")["success"]
    GraphIndexer(graph, index, use_namespaced_id=False).index_chunks([chunk("r1", fid="OTHER")])
    assert indexer.index_chunk(chunk("r1", fid="HF"))["error_message"] == HELD.format("'r1' (file_id='OTHER')")
    # A Chunk node without a file id belongs to no file: it is replaced.
    cypher(graph, "MATCH (c:Chunk {index_name: $i, chunk_id: 'c2'}) REMOVE c.file_id", i=index)
    assert indexer.index_chunks([chunk("c2", fid="HF")])["success"]
    # At most ten ids are listed.
    indexer.index_chunks([chunk(f"m{i}", fid="OTHER") for i in range(12)])
    many = indexer.index_chunks([chunk(f"m{i}", fid="HF") for i in range(12)])["error_message"]
    assert many == HELD.format(", ".join(f"'m{i}' (file_id='OTHER')" for i in range(10)) + " (+2 more)")


class PartDeleter:
    """A host's deleter with the contract's four operations and nothing more, over its own store."""

    def __init__(self):
        self.calls = []

    def delete_chunk_subgraph(self, chunk_id, index_name):
        self.calls.append(("chunk", chunk_id))
        return 0, 0, 1

    def delete_chunks_subgraph(self, chunk_ids, index_name):
        self.calls.append(("chunks", list(chunk_ids)))
        return 0, 0, len(chunk_ids)

    def delete_file_subgraph(self, file_id, index_name):
        self.calls.append(("file", file_id))
        return 0, 0, 0

    def check_chunk_exists(self, chunk_id, index_name):
        return True


def part_deleter_subclass():
    from vorn_tavrine.indexer.graph.regulation.chunk_deletion import BaseChunkSubgraphDeleter

    class Subclass(BaseChunkSubgraphDeleter, PartDeleter):
        delete_chunk_subgraph = PartDeleter.delete_chunk_subgraph
        delete_chunks_subgraph = PartDeleter.delete_chunks_subgraph
        delete_file_subgraph = PartDeleter.delete_file_subgraph
        check_chunk_exists = PartDeleter.check_chunk_exists

    return Subclass()


class CountingWriter:
    requires_id_namespacing = False

    def upsert_subgraph(self, nodes, edges, skip_log_level=30):
        return len(nodes), len(edges)

    def patch_chunk_payload(self, chunk_id, index_name, element_json, order):
        return 1


@pytest.mark.parametrize("make", [PartDeleter, part_deleter_subclass], ids=["duck", "subclass"])
def test_a_deleter_with_the_parts_four_operations_indexes_with_one_warning(index, caplog, make):
    ix = GraphIndexer(OtherCapability(), index)
    ix._chunk_deleter, ix._chunk_writer = make(), CountingWriter()
    with caplog.at_level(logging.WARNING):
        results = [ix.index_chunks([chunk("c1")]), ix.index_file_chunks([chunk("c2")], "f1"),
                   ix.index_chunk(chunk("c3")), ix.update_chunk(chunk("c3"))]
    assert [(r["success"], r["error_message"], r["nodes_written"]) for r in results] == [(True, "", 2)] * 4
    assert ix._chunk_deleter.calls == [("chunks", ["c1"]), ("file", "f1"), ("chunks", ["c3"]), ("chunk", "c3")]
    warned = [r.getMessage() for r in caplog.records if "ownership cannot be checked" in r.getMessage()]
    assert len(warned) == 1 and type(ix._chunk_deleter).__qualname__ in warned[0]


def delegating_deleter(graph):
    """A host's deleter with the contract's four operations only, carried out by the Neo4j deleter."""
    from vorn_tavrine.indexer.graph.regulation.chunk_deletion import (
        BaseChunkSubgraphDeleter,
        Neo4jChunkSubgraphDeleter,
    )

    class Delegating(BaseChunkSubgraphDeleter):
        def __init__(self):
            self.real = Neo4jChunkSubgraphDeleter(graph)

        def delete_chunk_subgraph(self, chunk_id, index_name):
            return self.real.delete_chunk_subgraph(chunk_id, index_name)

        def delete_chunks_subgraph(self, chunk_ids, index_name):
            return self.real.delete_chunks_subgraph(chunk_ids, index_name)

        def delete_file_subgraph(self, file_id, index_name):
            return self.real.delete_file_subgraph(file_id, index_name)

        def check_chunk_exists(self, chunk_id, index_name):
            return self.real.check_chunk_exists(chunk_id, index_name)

    return Delegating()


@pytest.mark.parametrize("supplied", ["by the factory", "in the slot"])
def test_a_hosts_deleter_on_neo4j_keeps_the_ownership_refusal(graph, index, monkeypatch, caplog, supplied):
    owner = GraphIndexer(graph, index)
    owner.index_file_chunks([chunk("O-0", fid="O", text="O's")], "O")
    owner.index_file_chunks([chunk("F-0", fid="F", text="F's own")], "F")
    before = stored(graph, index)
    if supplied == "by the factory":
        monkeypatch.setattr(module, "get_chunk_deleter", lambda capability, namespaced: delegating_deleter(graph))
    ix = GraphIndexer(graph, index)
    if supplied == "in the slot":
        ix._chunk_deleter = delegating_deleter(graph)
    held = HELD.format("'O-0' (file_id='O')")
    with caplog.at_level(logging.WARNING):
        for result in (ix.index_file_chunks([chunk("O-0", fid="F", text="F's")], "F"),
                       ix.index_chunks([chunk("O-0", fid="F", text="F's")]), ix.index_chunk(chunk("O-0", fid="F"))):
            assert (result["success"], result["error_message"]) == (False, held)
    assert not [r for r in caplog.records if "ownership cannot be checked" in r.getMessage()]
    assert stored(graph, index) == before
    assert owner.get_chunk("O-0", "O")["text"] == "O's" and owner.get_chunk("F-0", "F")["text"] == "F's own"
    assert ix.index_file_chunks([chunk("O-0", fid="O", text="O's again")], "O")["success"]
    assert owner.get_chunk("O-0", "O")["text"] == "O's again"


def test_a_hosts_deleter_on_neo4j_is_checked_through_one_neo4j_deleter_per_indexer(graph, index, monkeypatch):
    import gc
    import weakref

    from vorn_tavrine.indexer.graph.regulation.chunk_deletion import Neo4jChunkSubgraphDeleter

    made = []
    real_init = Neo4jChunkSubgraphDeleter.__init__

    def counting(deleter, *args, **kwargs):
        real_init(deleter, *args, **kwargs)
        made.append(weakref.ref(deleter))

    first, second = GraphIndexer(graph, index), GraphIndexer(graph, index)
    for ix in (first, second):
        ix._chunk_deleter = PartDeleter()
    monkeypatch.setattr(Neo4jChunkSubgraphDeleter, "__init__", counting)
    for _ in range(3):
        assert first.index_chunks([chunk("c1")])["success"]
        assert second.index_file_chunks([chunk("c2", fid="f2")], "f2")["success"]
    assert len(made) == 2 and all(ref() is not None for ref in made)
    del first, second, ix
    gc.collect()
    assert [ref() for ref in made] == [None, None]


def test_a_deleter_class_is_warned_about_once_while_it_lives(index, caplog):
    import gc
    import weakref

    def run_with_a_new_deleter_class():
        deleter = type("GoneDeleter", (PartDeleter,), {})()
        ix = GraphIndexer(OtherCapability(), index)
        ix._chunk_deleter, ix._chunk_writer = deleter, CountingWriter()
        for _ in range(2):
            assert ix.index_chunks([chunk("c1")])["success"]
        return weakref.ref(type(deleter))

    with caplog.at_level(logging.WARNING):
        classes = [run_with_a_new_deleter_class() for _ in range(3)]
        gc.collect()
    warned = [r for r in caplog.records if "ownership cannot be checked" in r.getMessage()]
    assert len(warned) == 3 and all("GoneDeleter" in r.getMessage() for r in warned)
    assert [cls() for cls in classes] == [None] * 3  # the warned classes are not kept


def test_a_malformed_element_fails_the_batch_before_anything_is_deleted(indexer, graph, index):
    indexer.index_file_chunks([chunk("c1")], "f1")
    bad = chunk("c3")
    del bad["metadata"]["edges"]
    for result in (indexer.index_file_chunks([chunk("c1"), chunk("c2"), bad], "f1"),
                   indexer.index_chunks([chunk("c1"), chunk("c2"), bad])):
        assert not result["success"] and result["total"] == 0 and result["error_message"].endswith("chunk_id=c3")
    assert ids(graph, index, "Chunk") == [f"{index}:c1"]


def test_a_write_failing_after_the_delete_says_so(graph, index):
    ix = GraphIndexer(graph, index)
    ix.index_file_chunks([chunk("c1")], "f1")
    graph.fail_on = lambda q, p: q.lstrip().startswith("UNWIND") and "MERGE" in q
    result = ix.index_file_chunks([chunk("c1")], "f1")
    graph.fail_on = None
    assert not result["success"] and result["total"] == 0
    assert result["error_message"].startswith("statement refused")
    assert "already deleted" in result["error_message"]
    # Repeating the call once the cause is gone rebuilds the file.
    assert ix.index_file_chunks([chunk("c1")], "f1")["success"] and ids(graph, index, "Chunk") == [f"{index}:c1"]


def test_index_chunk_reports_its_own_id_and_uses_the_info_level(indexer, graph, index, caplog):
    indexer.index_chunks([chunk("c1"), chunk("c2")])
    with caplog.at_level(logging.INFO):
        lone = chunk("c3")
        lone["metadata"]["edges"].append({"type": "CITES", "source": "c3", "target": "nowhere",
                                          "source_type": "Chunk", "target_type": "Article"})
        result = indexer.index_chunk(lone)
    assert result == {"success": True, "error_message": "", "chunk_id": "c3", "nodes_written": 2,
                      "edges_written": 1, "edges_skipped": 1}
    skipped = [r for r in caplog.records if r.getMessage().startswith("Skipped")]
    assert skipped and all(r.levelno == logging.INFO for r in skipped)
    failed = indexer.index_chunk({"text": "t", "metadata": {"file_id": "f1"}})
    assert failed["chunk_id"] == "" and not failed["success"]


def test_ids_stay_raw_without_namespacing(graph, index):
    ix = GraphIndexer(graph, index, use_namespaced_id=False)
    ix.index_chunks([chunk("c1")])
    assert ids(graph, index, "Chunk") == ["c1"] and ix.get_chunk("c1", "f1")["metadata"]["chunk_id"] == "c1"
    assert ix.delete_chunk("c1")["chunks_deleted"] == 1


# ------------------------------------------------------ reads and updates --


@pytest.mark.parametrize("page,size,message", [
    (0, 0, "size must be greater than 0"), (0, -3, "size must be greater than 0"),
    (-1, 5, "page must be greater than or equal to 0"), (-1, 0, "size must be greater than 0"),
])
def test_paging_arguments(index, page, size, message):
    ix = GraphIndexer(OtherCapability(), index)
    with pytest.raises(ValueError, match=message):
        ix.get_file_chunks("f1", page=page, size=size)
    assert ix._chunk_reader is None


def test_update_of_a_missing_chunk_creates_nothing(indexer, graph, index):
    result = indexer.update_chunk(chunk("ghost"))
    assert result == {"success": False, "error_message": "Chunk not found for chunk_id 'ghost' and file_id 'f1'",
                      "chunk_id": "ghost", "nodes_written": 0, "edges_written": 0, "edges_skipped": 0}
    assert stored(graph, index) == (0, 0)


def test_metadata_patch_merges_in_place(indexer, graph, index):
    indexer.index_chunks([chunk("c1", order=4, article="1", page=7)])
    before = stored(graph, index)
    result = indexer.update_chunk_metadata("c1", "f1", {"page": 8, "note": "é", "chunk_id": "evil", "chunk_index": 9})
    assert result == {"success": True, "error_message": "", "chunk_id": "c1", "nodes_written": 0,
                      "edges_written": 0, "edges_skipped": 0}
    got = indexer.get_chunk("c1", "f1")
    assert got["text"] == "Pasal 1 §" and got["metadata"]["chunk_id"] == "c1"
    assert (got["metadata"]["article"], got["metadata"]["page"], got["metadata"]["note"]) == ("1", 8, "é")
    assert list(got["metadata"])[-1] == "note" and stored(graph, index) == before
    assert cypher(graph, "MATCH (c:Chunk {index_name: $i}) RETURN c.order AS o", i=index)[0]["o"] == 9
    assert indexer.update_chunk_metadata("c1", "f1", {"file_id": "x"})["success"]
    assert indexer.get_chunk("c1", "f1") == got


def test_graph_patch_merges_over_the_stored_payload(indexer, graph, index):
    indexer.index_chunks([chunk("c1", order=1, article="1")])
    fresh = chunk("c1", mentions=("tax",))["metadata"]
    result = indexer.update_chunk_metadata("c1", "f1", {"nodes": fresh["nodes"], "edges": fresh["edges"], "x": 1})
    assert result["success"] and result["nodes_written"] == 2
    got = indexer.get_chunk("c1", "f1")
    assert got["text"] == "Pasal 1 §" and got["structure"] == "paragraph"
    assert (got["metadata"]["article"], got["metadata"]["x"], got["metadata"]["chunk_index"]) == ("1", 1, 1)
    assert ids(graph, index, "Concept") == [f"{index}:tax"]


def test_chunks_without_payload_are_refused_with_their_message(indexer, graph, index):
    indexer.index_chunks([chunk("c1")])
    cypher(graph, "MATCH (c:Chunk {index_name: $i}) REMOVE c.element_json", i=index)
    assert indexer.get_chunk("c1", "f1") is None
    legacy = indexer.update_chunk_metadata("c1", "f1", {"page": 1})["error_message"]
    assert legacy == module._LEGACY_CHUNK_MSG.format(chunk_id="c1", file_id="f1")
    fresh = chunk("c1")["metadata"]
    graph_path = indexer.update_chunk_metadata("c1", "f1", {"nodes": fresh["nodes"], "edges": fresh["edges"]})
    assert graph_path["error_message"] == legacy and stored(graph, index)[0] == 2
    missing = indexer.update_chunk_metadata("zz", "f1", {"page": 1})["error_message"]
    assert missing == "Chunk not found for chunk_id 'zz' and file_id 'f1'"
    # A legacy chunk is upgraded by update_chunk.
    assert indexer.update_chunk(chunk("c1", text="back"))["success"]
    assert indexer.get_chunk("c1", "f1")["text"] == "back"


def test_deleting_what_was_never_indexed_succeeds(indexer):
    assert indexer.delete_chunk("never") == {"success": True, "error_message": "", "chunk_id": "never",
                                             "nodes_deleted": 0, "edges_deleted": 0, "chunks_deleted": 0}
    assert indexer.delete_file_chunks("never")["chunks_deleted"] == 0


# ------------------------------------------------- a whole regulation file --


def test_a_real_regulation_file(indexer, graph, index, regulation_chunks):
    from vorn_tavrine.data_generator.regulation import IDRegulationGraphDataGenerator

    generated = IDRegulationGraphDataGenerator().generate(regulation_chunks)
    first = indexer.index_file_chunks(generated, NAME)
    assert first["success"] and first["total"] == len(generated) and first["nodes_written"] > len(generated)
    after_first = stored(graph, index)

    # Read back page by page, in chunk order, with the chunker's own texts.
    chunk_ids = [c["metadata"]["chunk_id"] for c in regulation_chunks]
    read, page = [], 0
    while True:
        got = indexer.get_file_chunks(NAME, page=page, size=40)
        read += got["chunks"]
        if not got["pagination"]["has_next"]:
            break
        page += 1
    assert [c["metadata"]["chunk_id"] for c in read] == chunk_ids
    assert [c["text"] for c in read] == [c["text"] for c in regulation_chunks]

    # A metadata patch, then a re-index of the same file: no duplicates.
    assert indexer.update_chunk_metadata(chunk_ids[5], NAME, {"reviewed": True})["success"]
    assert indexer.get_chunk(chunk_ids[5], NAME)["metadata"]["reviewed"] is True
    again = IDRegulationGraphDataGenerator().generate(regulation_chunks)
    assert indexer.index_file_chunks(again, NAME)["success"]
    assert stored(graph, index) == after_first
    assert len(ids(graph, index, "Chunk")) == len(chunk_ids)

    deleted = indexer.delete_file_chunks(NAME)
    assert deleted["success"] and deleted["chunks_deleted"] == len(chunk_ids)
    assert stored(graph, index) == (0, 0)
