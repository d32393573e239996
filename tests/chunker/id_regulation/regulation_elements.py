"""Tagged regulation elements for the chunker tests."""

from __future__ import annotations

from typing import Any


def el(role: str | None, text: str = "", **meta: Any) -> dict[str, Any]:
    """One tagged element: `role` is its regulation_structure, the other
    keys are written with the "regulation_" prefix (version_tag and the
    layout keys as they stand)."""
    metadata: dict[str, Any] = {}
    if role is not None:
        metadata["regulation_structure"] = role
    for key, value in meta.items():
        plain = key in ("page_number", "coordinates", "version_tag", "source", "source_type", "loaded_datetime")
        metadata[key if plain else f"regulation_{key}"] = value
    return {"text": text or f"<{role}>", "structure": "paragraph", "metadata": metadata}


def ids(groups, elements) -> list[tuple]:
    """Each group as (article number, indexes of its elements in `elements`)."""
    index = {id(e): i for i, e in enumerate(elements)}
    return [(g.article_number, [index[id(e)] for e in g.elements]) for g in groups]
