"""Namespaced graph ids and the Chunk id predicate."""

from __future__ import annotations

import copy

import pytest

from vorn_tavrine.utils.graph_namespace_utils import (
    build_cypher_chunk_id_match,
    build_namespaced_edge_dict,
    build_namespaced_id,
    build_namespaced_node_dict,
)


@pytest.mark.parametrize(("raw", "index", "expected"), [
    ("R", "N", "N:R"), ("N:R", "N", "N:R"), ("R", None, "R"), ("R", "", ":R"), ("A:X", "B", "B:A:X"),
])
def test_namespaced_id(raw, index, expected):
    assert build_namespaced_id(raw, index) == expected


def test_node_and_edge_mappings_are_copied_with_their_ids_namespaced():
    node = {"id": "v", "type": "ArticleVersion", "properties": {"id": "v", "article_id": "a", "chunk_id": "c"}}
    before = copy.deepcopy(node)
    out = build_namespaced_node_dict(node, "N")
    assert node == before
    assert out == {"id": "N:v", "type": "ArticleVersion",
                   "properties": {"id": "N:v", "article_id": "N:a", "chunk_id": "c"}}
    for props in (None, {}, {"text": "x"}):
        bare = {"id": "x", "type": "T", **({} if props is None else {"properties": props})}
        result = build_namespaced_node_dict(bare, "N")
        assert result["id"] == "N:x" and result.get("properties") is bare.get("properties")
    edge = {"type": "CITES", "source": "s", "target": "t", "source_type": "Clause", "target_type": None,
            "properties": {"chunk_id": "c"}}
    out = build_namespaced_edge_dict(edge, "N")
    assert out == {**edge, "source": "N:s", "target": "N:t"} and out["properties"] is edge["properties"]
    with pytest.raises(KeyError):
        build_namespaced_edge_dict({"source": "s"}, "N")


def test_chunk_id_match():
    assert build_cypher_chunk_id_match("C", "N", False) == ("(c.id = $chunk_id)", {"chunk_id": "C", "index_name": "N"})
    assert build_cypher_chunk_id_match("C", "N") == (
        "(c.id = $namespaced_chunk_id OR c.id = $chunk_id)",
        {"chunk_id": "C", "index_name": "N", "namespaced_chunk_id": "N:C"})
    assert build_cypher_chunk_id_match("N:C", "N")[1]["namespaced_chunk_id"] == "N:C"
