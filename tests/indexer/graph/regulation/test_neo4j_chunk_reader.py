"""The Neo4j chunk reader on a real Neo4j server: single chunks by raw or
namespaced id, pages in chunk order, and failing reads."""

from __future__ import annotations

import json
import logging

import pytest
from graph_helpers import RecordingCapability, cypher

from vorn_tavrine.indexer.graph.regulation.chunk_retrieval import BaseChunkReader, Neo4jChunkReader


def put(graph, index, cid, payload, order=None, file_id="F", ix=None):
    cypher(graph, "CREATE (c:Chunk {id: $id, index_name: $ix, file_id: $f}) SET c.element_json = $j, c.order = $o",
           id=cid, ix=ix or index, f=file_id, j=None if payload is None else json.dumps(payload), o=order)


def test_get_chunk(graph, index):
    payload = {"text": "Pasal 1", "structure": "article", "metadata": {"chunk_id": "a", "extra": [1, {"k": None}]}}
    put(graph, index, "a", payload)
    put(graph, index, f"{index}:b", {"text": "b"})
    put(graph, index, "nopayload", None)
    put(graph, index, "elsewhere", {"text": "x"}, ix=index + "-other")
    reader = Neo4jChunkReader(graph)
    assert isinstance(reader, BaseChunkReader) and reader.logger.name == "Neo4jChunkReader"
    assert reader.get_chunk("a", index) == payload
    assert reader.get_chunk("b", index) == {"text": "b"}
    assert reader.get_chunk(f"{index}:b", index) == {"text": "b"}  # not prefixed twice
    assert reader.get_chunk("nopayload", index) is None and reader.get_chunk("none", index) is None
    assert reader.get_chunk("elsewhere", index) is None
    for hostile in ("x'}) MATCH (c) RETURN c.element_json AS element_json //", 'q"\\u0060`'):
        assert reader.get_chunk(hostile, index) is None
        assert reader.get_file_chunks(hostile, index, 0, 5)["chunks"] == []
    raw_only = Neo4jChunkReader(graph, use_namespaced_id=False)
    assert raw_only.get_chunk("b", index) is None and raw_only.get_chunk("a", index) == payload
    cypher(graph, "MATCH (c {index_name: $i}) DELETE c", i=index + "-other")


@pytest.mark.parametrize(("page", "count", "has_next", "has_previous"), [
    (0, 20, True, False), (1, 20, True, True), (2, 5, False, True), (3, 0, False, True)])
def test_pages(graph, index, page, count, has_next, has_previous):
    cypher(graph, "UNWIND range(1, 45) AS i CREATE (:Chunk {id: 'c' + i, index_name: $ix, file_id: 'F', "
                  "element_json: '{\"n\": ' + i + '}', order: 46 - i})", ix=index)
    put(graph, index, "unlisted", None)
    put(graph, index, "other-file", {"n": 0}, order=0, file_id="G")
    out = Neo4jChunkReader(graph).get_file_chunks("F", index, page, 20)
    first = 45 - 20 * page
    assert out["chunks"] == [{"n": n} for n in range(first, max(first - 20, 0), -1)][:count]
    assert out["pagination"] == {"page": page, "size": 20, "total_chunks": 45, "total_pages": 3,
                                 "has_next": has_next, "has_previous": has_previous}


def test_empty_file_and_equal_orders(graph, index):
    reader = Neo4jChunkReader(graph)
    for page in (0, 2):
        assert reader.get_file_chunks("nothing", index, page, 10) == {
            "chunks": [], "pagination": {"page": page, "size": 10, "total_chunks": 0, "total_pages": 0,
                                         "has_next": False, "has_previous": page > 0}}
    for i in range(3):
        put(graph, index, f"same{i}", {"i": i}, order=1)
    assert sorted(c["i"] for c in reader.get_file_chunks("F", index, 0, 10)["chunks"]) == [0, 1, 2]


def test_failures_are_logged_and_raised(graph_url, caplog):
    graph = RecordingCapability(graph_url)

    async def broken(statement, parameters=None, max_results=None):
        raise ConnectionError("store down")

    graph.retrieve = broken
    reader = Neo4jChunkReader(graph)
    with caplog.at_level(logging.ERROR, logger="Neo4jChunkReader"):
        with pytest.raises(ConnectionError):
            reader.get_chunk("c", "N")
        with pytest.raises(ConnectionError):
            reader.get_file_chunks("F", "N", 1, 5)
    graph._driver.close()
    assert [r.getMessage() for r in caplog.records] == [
        "Failed to retrieve chunk (chunk_id=c, index_name=N): store down",
        "Failed to retrieve file chunks (file_id=F, index_name=N, page=1, size=5): store down"]
    assert all(r.exc_info[0] is ConnectionError for r in caplog.records)
