"""Record filters and query options shared by every data store.

A filter is a small tree: :func:`eq` tests one field against a value and
:func:`and_` joins filters that must all hold. Fields are dotted paths into a
record, such as ``"metadata.file_id"``. Each store translates the tree into its
own query language.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

__all__ = ["FieldFilter", "AndFilter", "QueryFilter", "QueryOptions", "eq", "and_"]


@dataclass(frozen=True)
class FieldFilter:
    """``field == value``."""

    field: str
    value: Any
    operator: str = "eq"


@dataclass(frozen=True)
class AndFilter:
    """Every one of ``filters`` holds."""

    filters: tuple["QueryFilter", ...] = field(default_factory=tuple)


QueryFilter = FieldFilter | AndFilter


def eq(field_name: str, value: Any) -> FieldFilter:
    """A filter that matches records whose ``field_name`` equals ``value``."""
    if not isinstance(field_name, str) or not field_name:
        raise ValueError("A filter field must be a non-empty string.")
    return FieldFilter(field_name, value)


def and_(*filters: QueryFilter) -> AndFilter:
    """A filter that matches records that match every one of ``filters``."""
    for f in filters:
        if not isinstance(f, (FieldFilter, AndFilter)):
            raise TypeError(f"and_() takes filters, not {type(f).__name__}")
    return AndFilter(tuple(filters))


@dataclass(frozen=True)
class QueryOptions:
    """Paging and ordering of a retrieval.

    ``limit`` caps the number of records returned (``None``: the store's
    maximum), ``offset`` skips that many matching records first, and
    ``order_by`` names a field to sort by, ascending unless ``order_desc``.
    """

    limit: int | None = None
    offset: int | None = None
    order_by: str | None = None
    order_desc: bool = False

    def __post_init__(self) -> None:
        if self.limit is not None and self.limit < 0:
            raise ValueError("limit must be non-negative")
        if self.offset is not None and self.offset < 0:
            raise ValueError("offset must be non-negative")


def matches(record: dict[str, Any], query_filter: QueryFilter | None) -> bool:
    """Whether a record (``{"id", "content", "metadata"}``) matches a filter."""
    if query_filter is None:
        return True
    if isinstance(query_filter, AndFilter):
        return all(matches(record, f) for f in query_filter.filters)
    value: Any = record
    for part in query_filter.field.split("."):
        if not isinstance(value, dict) or part not in value:
            return False
        value = value[part]
    return value == query_filter.value
