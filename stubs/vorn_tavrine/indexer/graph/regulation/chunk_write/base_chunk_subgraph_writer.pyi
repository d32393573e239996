"""
The subgraph writer contract and the skipped-edge report shared by every writer.
"""

import _collections
import abc
from abc import abstractmethod
import logging
from typing import Any


class SkippedEdgeGroupKey(tuple):
    """
    One group of edges in the skipped-edge report: the relation type and the two endpoint labels (either may be None).
    """

    __match_args__: tuple = ('relation', 'source_type', 'target_type')

    relation: _collections._tuplegetter = ...

    source_type: _collections._tuplegetter = ...

    target_type: _collections._tuplegetter = ...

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
    def upsert_subgraph(self, nodes: list[Node], edges: list[Edge], skip_log_level: int = logging.WARNING) -> tuple[int, int]:
        """
        Writes the nodes, then the edges; gives (nodes written, edges written).
        """

    @abstractmethod
    def patch_chunk_payload(self, chunk_id: str, index_name: str, element_json: str, order: Any) -> int:
        """
        Overwrites a stored Chunk node's payload and sort key; gives how many Chunk nodes matched.
        """
