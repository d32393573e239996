"""Knowledge-graph records."""

from __future__ import annotations

from typing import Any

from pydantic import BaseModel, Field

__all__ = ["Edge", "Node"]


class Node(BaseModel):
    """A graph node; ``type`` (its label) may be None for a node without one."""

    id: str
    type: str | None
    metadata: dict[str, Any] = Field(default_factory=dict)


class Edge(BaseModel):
    """A typed, directed edge from ``source_id`` to ``target_id``.

    The endpoint types are repeated on the edge so it can be stored and
    queried without looking the nodes up; either may be None when the record
    does not know the label of that endpoint.
    """

    type: str
    source_id: str
    target_id: str
    source_type: str | None
    target_type: str | None
    metadata: dict[str, Any] = Field(default_factory=dict)
