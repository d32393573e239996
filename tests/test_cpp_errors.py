"""A C++ failure reaches a host as a Python error of the right kind, with a
message of this system's own, never the C++ library's."""

from __future__ import annotations

import pytest

from vorn_tavrine.chunker.structured_element import StructuredElementChunker

SOURCE = {"source": "r.pdf", "source_type": "txt", "loaded_datetime": "2024-01-02 03:04:05"}


class WindowOfText(StructuredElementChunker):
    """A host step whose answer cannot be a window of positions."""

    def _find_chunk_indices(self, piece, elements, start, end):
        return ("first", "last")


def test_a_value_the_cpp_code_cannot_take_is_a_type_error():
    elements = [{"text": "Some words here.", "structure": "paragraph", "metadata": dict(SOURCE)}]
    with pytest.raises(TypeError) as info:
        WindowOfText().chunk(elements)
    assert "std::" not in str(info.value)
    assert str(info.value) == "a value has a type or a size that the operation cannot take"
