"""Element mappings for the PDF parser tests."""

from __future__ import annotations

# Leaves a metadata key out of the element.
ABSENT = object()


def el(text="x", structure="uncategorized", *, family="Times", size=11, coords=ABSENT, page=1,
       height=842, **extra):
    metadata = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
    for key, value in (("font_family", family), ("font_size", size), ("coordinates", coords),
                       ("page_number", page), ("layout_height", height)):
        if value is not ABSENT:
            metadata[key] = value
    metadata.update(extra)
    return {"text": text, "structure": structure, "metadata": metadata}
