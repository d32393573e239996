"""Knowledge-graph records."""

from __future__ import annotations

from typing import Any

from pydantic import BaseModel, Field

__all__ = ["Edge", "Node"]


class Node(BaseModel):
    """A typed graph node."""

    id: str
    type: str
    metadata: dict[str, Any] = Field(default_factory=dict)


class Edge(BaseModel):
    """A typed, directed edge from ``source_id`` to ``target_id``.

    The endpoint types are repeated on the edge so it can be stored and
    queried without looking the nodes up.
    """

    type: str
    source_id: str
    target_id: str
    source_type: str
    target_type: str
    metadata: dict[str, Any] = Field(default_factory=dict)
