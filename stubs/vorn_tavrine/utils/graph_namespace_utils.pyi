"""
Graph namespace identifiers: namespaced node ids and mappings, and the Cypher predicate that finds a Chunk node by its raw or namespaced id.
"""

from typing import Any


def build_namespaced_id(raw_id: str, index_name: str | None) -> str:
    """
    `raw_id` prefixed with `index_name` and ":"; unchanged when `index_name` is None or the id already carries that prefix.
    """

def build_namespaced_node_dict(node_dict: dict[str, Any], index_name: str | None) -> dict[str, Any]:
    """
    A copy of a generator node mapping whose id, and `id` and `article_id` properties, are namespaced; `chunk_id` stays raw.
    """

def build_namespaced_edge_dict(edge_dict: dict[str, Any], index_name: str | None) -> dict[str, Any]:
    """
    A copy of a generator edge mapping whose `source` and `target` are namespaced.
    """

def build_cypher_chunk_id_match(chunk_id: str, index_name: str, use_namespaced_id: bool = True) -> tuple[str, dict[str, Any]]:
    """
    The predicate on `c.id` that finds a Chunk node by its raw id (and, when `use_namespaced_id`, its namespaced id), with its bind parameters.
    """
