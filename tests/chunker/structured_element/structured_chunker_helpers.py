"""Builders of element mappings for the structured-element chunker tests."""

from __future__ import annotations

import contextlib
from typing import Any, Iterator
from unittest import mock

from vorn_tavrine.model.element import Element

SOURCE = {"source": "report.pdf", "source_type": "txt", "loaded_datetime": "2024-01-02 03:04:05"}


def mapping(text: str, structure: str = "paragraph", **metadata: Any) -> dict[str, Any]:
    """An element mapping with the common source keys plus `metadata`."""
    return {"text": text, "structure": structure, "metadata": {**SOURCE, **metadata}}


def element(text: str, structure: str = "paragraph", **metadata: Any) -> Element:
    return Element.from_dict(mapping(text, structure, **metadata))


def elements(*pairs: tuple[str, str], **metadata: Any) -> list[Element]:
    """Elements from (structure, text) pairs."""
    return [element(text, structure, **metadata) for structure, text in pairs]


def texts(chunks: list[dict[str, Any]]) -> list[str]:
    return [c["text"] for c in chunks]


@contextlib.contextmanager
def conversion_spy() -> Iterator[list[tuple[str, int]]]:
    """Records ("from"|"to", length) for every `Element.from_list_dict` and
    `Element.to_list_dict` call made while it is active."""
    seen: list[tuple[str, int]] = []
    from_list, to_list = Element.from_list_dict, Element.to_list_dict

    def spy_from(elements):
        seen.append(("from", len(elements)))
        return from_list(elements)

    def spy_to(elements):
        seen.append(("to", len(elements)))
        return to_list(elements)

    with mock.patch.object(Element, "from_list_dict", spy_from), mock.patch.object(Element, "to_list_dict", spy_to):
        yield seen


class FixedSplitter:
    """A splitter that returns the given pieces whatever the text."""

    def __init__(self, pieces: list[str], chunk_size: int = 100, chunk_overlap: int = 10):
        self.pieces = pieces
        self._chunk_size = chunk_size
        self._chunk_overlap = chunk_overlap
        self._separators = ["\n"]
        self.seen: list[str] = []

    def split_text(self, text: str) -> list[str]:
        self.seen.append(text)
        return list(self.pieces)
