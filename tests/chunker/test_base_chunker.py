"""The chunker contract, the base chunk metadata and the chunker packages."""

from __future__ import annotations

import importlib

import pytest

from vorn_tavrine.chunker import BaseChunker
from vorn_tavrine.chunker.utils import ORIGINAL_FILE_METADATA, create_base_chunk_metadata
from vorn_tavrine.model.element_metadata import ElementMetadata

REQUIRED = {"source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-02 03:04:05"}


def test_contract_is_abstract_and_does_nothing():
    with pytest.raises(TypeError):
        BaseChunker()

    class Incomplete(BaseChunker):
        pass

    with pytest.raises(TypeError):
        Incomplete()

    class Delegating(BaseChunker):
        def chunk(self, elements, **kwargs):
            return super().chunk(elements, **kwargs)

    assert Delegating().chunk([{"text": "x"}], option=1) is None
    assert BaseChunker.__mro__[1].__name__ == "ABC"


@pytest.mark.parametrize(
    ("package", "source", "exports"),
    [
        ("vorn_tavrine.chunker", "base_chunker", ["BaseChunker"]),
        ("vorn_tavrine.chunker.structured_element", "structured_element_chunker", ["StructuredElementChunker"]),
        ("vorn_tavrine.chunker.table", "table_chunker", ["CSV", "HTML", "MARKDOWN", "YAML", "TableChunker"]),
    ],
)
def test_package_exports(package, source, exports):
    module = importlib.import_module(package)
    defining = importlib.import_module(f"{package}.{source}")
    assert module.__all__ == exports
    for name in exports:
        assert getattr(module, name) is getattr(defining, name)


def test_structured_chunker_is_a_chunker():
    from vorn_tavrine.chunker.structured_element import StructuredElementChunker

    assert issubclass(StructuredElementChunker, BaseChunker)


@pytest.mark.parametrize(
    ("extra", "expected_extra"),
    [
        ({}, {}),
        (
            {"page_number": 3, "coordinates": [1, 2, 3, 4], "raw_table": [["a"]], "upper_table_caption": "c",
             "chunk_id": "x-1"},
            {},
        ),
        ({ORIGINAL_FILE_METADATA: None}, {}),
        ({ORIGINAL_FILE_METADATA: {}}, {ORIGINAL_FILE_METADATA: {}}),
        ({ORIGINAL_FILE_METADATA: 0}, {ORIGINAL_FILE_METADATA: 0}),
        ({ORIGINAL_FILE_METADATA: ""}, {ORIGINAL_FILE_METADATA: ""}),
        ({ORIGINAL_FILE_METADATA: False, "page_number": 1}, {ORIGINAL_FILE_METADATA: False}),
    ],
)
def test_base_metadata_keeps_only_the_source_keys(extra, expected_extra):
    metadata = ElementMetadata(**REQUIRED, **extra)
    base = create_base_chunk_metadata(metadata)
    assert isinstance(base, ElementMetadata)
    assert base.model_dump() == {**REQUIRED, **expected_extra}
    assert ORIGINAL_FILE_METADATA == "original_file_metadata"


def test_original_file_metadata_is_a_deep_copy():
    nested = {"file": {"name": "raw.pdf", "pages": [1, 2]}}
    metadata = ElementMetadata(**REQUIRED, original_file_metadata=nested)
    first = create_base_chunk_metadata(metadata)
    second = create_base_chunk_metadata(metadata)
    assert first is not second
    assert first.original_file_metadata == nested
    first.original_file_metadata["file"]["pages"].append(3)
    assert nested == {"file": {"name": "raw.pdf", "pages": [1, 2]}}
    assert second.original_file_metadata["file"]["pages"] == [1, 2]
    nested["file"]["name"] = "changed.pdf"
    assert second.original_file_metadata["file"]["name"] == "raw.pdf"


def test_base_metadata_errors():
    with pytest.raises(AttributeError):
        create_base_chunk_metadata(dict(REQUIRED))

    class Uncopyable:
        def __deepcopy__(self, memo):
            raise RuntimeError("no copy")

    with pytest.raises(RuntimeError, match="no copy"):
        create_base_chunk_metadata(ElementMetadata(**REQUIRED, original_file_metadata=Uncopyable()))
