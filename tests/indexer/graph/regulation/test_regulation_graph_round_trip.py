"""A real regulation through the graph road: the regulation chunker's chunks,
the graph generator, the Neo4j writer, reader and deleter; and one write of
100,000 chunks."""

from __future__ import annotations

import json

from graph_helpers import REGULATION_FILE as NAME
from graph_helpers import cypher, stamp, stored

from vorn_core.schema.graph import Edge, Node
from vorn_tavrine.data_generator.regulation import IDRegulationGraphDataGenerator
from vorn_tavrine.indexer.graph.regulation.chunk_deletion import get_chunk_deleter
from vorn_tavrine.indexer.graph.regulation.chunk_retrieval import get_chunk_reader
from vorn_tavrine.indexer.graph.regulation.chunk_write import get_chunk_writer


def test_round_trip_of_a_real_regulation(graph, index, regulation_chunks):
    generated = IDRegulationGraphDataGenerator().generate(regulation_chunks)
    nodes, edges = stamp(generated, index)
    writer, reader, deleter = get_chunk_writer(graph), get_chunk_reader(graph), get_chunk_deleter(graph)
    nodes_written, edges_written = writer.upsert_subgraph(nodes, edges)
    assert nodes_written == len(nodes)
    # Only edges to what the document does not hold are skipped: other regulations' articles, and
    # explanations of articles the document has no version of.
    written = {n.id for n in nodes}
    missing = [e for e in edges if e.source_id not in written or e.target_id not in written]
    assert edges_written == len(edges) - len(missing)
    assert {e.type for e in missing} <= {"CITES", "HAS_EXPLANATION"}
    # Two citations between the same two nodes are one relationship.
    landed = {(e.type, e.source_id, e.target_id) for e in edges if e not in missing}
    assert stored(graph, index) == (len(written), len(landed))

    chunk_ids = [c["metadata"]["chunk_id"] for c in regulation_chunks]
    page = reader.get_file_chunks(NAME, index, 1, 25)
    assert page["pagination"]["total_chunks"] == len(chunk_ids)
    assert [c["metadata"]["chunk_id"] for c in page["chunks"]] == chunk_ids[25:50]
    assert page["chunks"][0]["text"] == regulation_chunks[25]["text"]
    assert reader.get_chunk(chunk_ids[3], index)["metadata"]["article"] == regulation_chunks[3]["metadata"]["article"]

    # One body chunk: its Chunk node, its owned edges and the nodes only it mentions go.
    victim = next(c for c in generated if c["metadata"]["section_type"] == "body" and c["metadata"]["citations"])
    vid = victim["metadata"]["chunk_id"]
    mentioned = {e["target"] for e in victim["metadata"]["edges"] if e["type"] == "MENTIONS"}
    others = {e["target"] for c in generated if c is not victim for e in c["metadata"]["edges"]
              if e["type"] == "MENTIONS"}
    nodes_deleted, edges_deleted, chunks_deleted = deleter.delete_chunk_subgraph(vid, index)
    assert (nodes_deleted, chunks_deleted) == (len(mentioned - others), 1)
    assert reader.get_chunk(vid, index) is None and not deleter.check_chunk_exists(vid, index)
    assert cypher(graph, "MATCH ()-[r {chunk_id: $k, index_name: $i}]->() RETURN count(r) AS c", k=vid,
                  i=index) == [{"c": 0}]
    assert deleter.check_chunk_exists(chunk_ids[0], index)

    deleter.delete_file_subgraph(NAME, index)
    assert stored(graph, index) == (0, 0)


def test_one_write_of_100000_chunks(graph, index):
    meta = {"index_name": index}
    nodes = [Node(id=f"{index}:reg", type="Regulation", metadata=meta)]
    nodes += [Node(id=f"{index}:c{i}", type="Chunk", metadata={**meta, "chunk_id": f"c{i}", "file_id": "big",
                                                                "element_json": json.dumps({"text": str(i)}),
                                                                "order": i}) for i in range(100_000)]
    edges = [Edge(type="MENTIONS", source_id=f"{index}:c{i}", target_id=f"{index}:reg", source_type="Chunk",
                  target_type="Regulation", metadata=meta) for i in range(100_000)]
    graph.statements.clear()
    assert get_chunk_writer(graph).upsert_subgraph(nodes, edges) == (100_001, 100_000)
    assert max(len(p["rows"]) for q, p in graph.statements if "UNWIND" in q) == 1000
    page = get_chunk_reader(graph).get_file_chunks("big", index, 999, 100)
    assert [c["text"] for c in page["chunks"]][:2] == ["99900", "99901"] and not page["pagination"]["has_next"]
    assert get_chunk_deleter(graph).delete_file_subgraph("big", index) == (1, 0, 100_000)
    assert stored(graph, index) == (0, 0)
