"""Builders of table elements for the table chunker tests."""

from __future__ import annotations

from typing import Any

BASE_METADATA = {
    "source": "report.xlsx",
    "source_type": "xlsx",
    "loaded_datetime": "2024-05-01 10:00:00",
}

PEOPLE = [["Name", "City"], ["Alice", "Paris"], ["Bob", "Oslo"]]


def table_mapping(rows: Any = None, *, structure: str = "table", **extra: Any) -> dict[str, Any]:
    """An element mapping of a table; `rows` None leaves `raw_table` out."""
    metadata = dict(BASE_METADATA, **extra)
    if rows is not None:
        metadata["raw_table"] = rows
    return {"text": "loader text", "structure": structure, "metadata": metadata}


def table_element(rows: Any = None, **extra: Any):
    from vorn_tavrine.model.element import Element

    return Element.from_dict(table_mapping(rows, **extra))
