"""The contract of a graph store: nodes and relationships upserted one at a time."""

from __future__ import annotations

from abc import ABC, abstractmethod
from typing import Any

from vorn_core.schema.graph import Edge, Node

__all__ = ["BaseGraphCapability"]


class BaseGraphCapability(ABC):
    """A graph back-end that stores :class:`Node` and :class:`Edge` records."""

    @abstractmethod
    async def upsert_node(self, node: Node) -> Any:
        """Stores ``node`` under its ``id`` (and label), inserting or updating it."""

    @abstractmethod
    async def upsert_relationship(self, edge: Edge) -> Any:
        """Stores ``edge`` between its two end nodes; None when an end node is missing."""
