"""
The subgraph writer contract and the skipped-edge report shared by every writer.
"""

import abc
from abc import abstractmethod
from typing import Any, NamedTuple, Union

from vorn_core.schema.graph import Edge, Node


class SkippedEdgeGroupKey(NamedTuple):
    """
    One group of edges in the skipped-edge report: the relation type and the two endpoint labels (either may be None).
    """

    relation: str
    source_type: Union[str, None]
    target_type: Union[str, None]

SKIPPED_EDGES_LOG_MESSAGE: str = ...

def format_skipped_edge_summary(skipped_by_group: dict[SkippedEdgeGroupKey, tuple[int, int]]) -> str:
    """
    Renders the skipped-edge counts as "RELATION (Source->Target) skipped/submitted" entries joined by "; ", in the mapping's order.
    """

class BaseChunkSubgraphWriter(abc.ABC):
    """
    The contract of a regulation graph write strategy: upsert a chunk's nodes and edges (every node before any edge, edges with a missing endpoint skipped and reported) and patch a stored chunk's payload. `requires_id_namespacing` tells the caller whether ids must carry its namespace.
    """

    requires_id_namespacing: bool = False

    @abstractmethod
    def upsert_subgraph(self, nodes: list[Node], edges: list[Edge], skip_log_level: int = ...) -> tuple[int, int]:
        """
        Writes the nodes, then the edges; gives (nodes written, edges written).
        """

    @abstractmethod
    def patch_chunk_payload(self, chunk_id: str, index_name: str, element_json: str, order: Any) -> int:
        """
        Overwrites a stored Chunk node's payload and sort key; gives how many Chunk nodes matched.
        """
