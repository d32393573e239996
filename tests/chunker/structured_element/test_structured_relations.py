"""Chunk relation metadata: file id, chunk ids, neighbours and order."""

from __future__ import annotations

import hashlib

import pytest
from structured_chunker_helpers import FixedSplitter, mapping

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.chunker.table import TableChunker
from vorn_tavrine.model.element import Element

RELATION_KEYS = ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk", "order"]
BASE = "doc-7-StructuredElementChunker-1800-360-4000-0-markdown-True"


def five_chunks(**options):
    splitter = FixedSplitter(["one", "two", "three", "four", "five"])
    chunker = StructuredElementChunker(text_splitter=splitter)
    return chunker.chunk([mapping("one two three four five")], **options)


def test_ids_neighbours_and_order():
    chunks = five_chunks(file_id="doc-7")
    splitter_base = BASE.replace("1800-360", "100-10")
    metadata = [c["metadata"] for c in chunks]
    assert [list(m)[-7:] for m in metadata] == [RELATION_KEYS] * 5
    assert [m["chunk_id"] for m in metadata] == [f"{splitter_base}-{p}" for p in range(1, 6)]
    assert [m["previous_chunk"] for m in metadata] == [None] + [f"{splitter_base}-{p}" for p in range(1, 5)]
    assert [m["next_chunk"] for m in metadata] == [f"{splitter_base}-{p}" for p in range(2, 6)] + [None]
    assert [m["order"] for m in metadata] == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert all(type(m["order"]) is float for m in metadata)
    assert all(m["parent_chunk"] is None and m["children_chunk"] is None for m in metadata)
    assert {m["file_id"] for m in metadata} == {"doc-7"}


def test_default_components_give_the_documented_base():
    chunks = StructuredElementChunker().chunk([mapping("A short text.")], file_id="doc-7")
    metadata = chunks[0]["metadata"]
    assert metadata["chunk_id"] == BASE + "-1"
    assert metadata["previous_chunk"] is None and metadata["next_chunk"] is None


def test_derived_file_id_hashes_every_input_text():
    items = [mapping("Page 1", "header"), mapping("Body."), mapping("| a |", "table", raw_table=[["a"], ["1"]])]
    chunks = StructuredElementChunker().chunk(items)
    expected = hashlib.sha256("Page 1\nBody.\n| a |".encode()).hexdigest()
    assert {c["metadata"]["file_id"] for c in chunks} == {expected}
    assert chunks[0]["metadata"]["chunk_id"] == f"{expected}-StructuredElementChunker-1800-360-4000-0-markdown-True-1"


@pytest.mark.parametrize(
    ("other", "same"),
    [
        ([mapping("Alpha", "title", page_number=9), mapping("Beta.", "footnote")], True),
        ([mapping("Beta."), mapping("Alpha")], False),
        ([mapping("Alpha"), mapping("Beta!")], False),
    ],
)
def test_derived_file_id_depends_only_on_texts_in_order(other, same):
    chunker = StructuredElementChunker()
    reference = chunker.chunk([mapping("Alpha"), mapping("Beta.")], excluded_structures=[])[0]["metadata"]["file_id"]
    assert (chunker.chunk(other, excluded_structures=[])[0]["metadata"]["file_id"] == reference) is same


def _image(media_id: str, content: str, text: str | None = None) -> dict:
    item = {"media_id": media_id, "media_type": "image", "media_content": content, "media_content_type": "base64"}
    return mapping(text or f"[{media_id}]", "image", media=[item])


def _digest(text: str) -> str:
    return hashlib.sha256(text.encode()).hexdigest()


def test_derived_file_id_digests_media_by_their_content_not_their_random_ids():
    """Records draw their media ids anew at every load: the default file id
    names each media by its content's digest, also inside a link and in the
    text of an element that does not carry the media itself."""
    chunker = StructuredElementChunker()

    def file_id(first_id: str, second_id: str, second_content: str = "BBBB") -> str:
        items = [mapping("Intro."), _image(first_id, "AAAA"), _image(second_id, second_content, f"[[{second_id}]](x)"),
                 mapping(f"See [{first_id}] and [not-an-id].")]
        return chunker.chunk(items, excluded_structures=[])[0]["metadata"]["file_id"]

    reference = file_id("a1", "b1")
    assert reference == _digest(f"Intro.\n[{_digest('AAAA')}]\n[[{_digest('BBBB')}]](x)\n"
                                f"See [{_digest('AAAA')}] and [not-an-id].")
    assert file_id("a2", "b2") == reference
    assert file_id("a2", "b2", "CCCC") != reference
    chunks = chunker.chunk([_image("a3", "AAAA"), mapping("Body.")])
    again = chunker.chunk([_image("a4", "AAAA"), mapping("Body.")])
    assert [c["metadata"]["chunk_id"] for c in chunks] == [c["metadata"]["chunk_id"] for c in again]


def test_excluded_structures_do_not_change_the_derived_file_id():
    chunker = StructuredElementChunker()
    items = [mapping("Top", "header"), mapping("Body.")]
    assert chunker.chunk(items)[0]["metadata"]["file_id"] == chunker.chunk(items, excluded_structures=[])[0][
        "metadata"
    ]["file_id"]


def test_empty_file_id_is_used_unchanged():
    chunk = StructuredElementChunker().chunk([mapping("Text.")], file_id="")[0]
    assert chunk["metadata"]["file_id"] == ""
    assert chunk["metadata"]["chunk_id"] == "-StructuredElementChunker-1800-360-4000-0-markdown-True-1"


@pytest.mark.parametrize(
    ("options", "piece"),
    [
        ({"text_separators": ["\n"]}, "1800-360-4000-0-markdown-True"),
        ({"text_chunk_overlap": 0}, "1800-0-4000-0-markdown-True"),
        ({"table_chunk_size": 500}, "1800-360-500-0-markdown-True"),
        ({"table_format": "csv"}, "1800-360-4000-0-csv-True"),
        ({"is_parent_structure_info_included": False}, "1800-360-4000-0-markdown-False"),
        ({"is_parent_structure_info_included": None}, "1800-360-4000-0-markdown-None"),
    ],
)
def test_per_call_settings_show_in_the_ids(options, piece):
    chunk = StructuredElementChunker().chunk([mapping("Text.")], file_id="f", **options)[0]
    assert chunk["metadata"]["chunk_id"] == f"f-StructuredElementChunker-{piece}-1"


def test_components_without_the_settings_give_zero_and_empty_pieces():
    class BareSplitter:
        def split_text(self, text):
            return [text.strip()]

    class BareTableChunker:
        def chunk(self, elements, **kwargs):
            return elements

    chunker = StructuredElementChunker(text_splitter=BareSplitter(), table_chunker=BareTableChunker())
    chunk = chunker.chunk([mapping("Text.")], file_id="f")[0]
    assert chunk["metadata"]["chunk_id"] == "f-StructuredElementChunker-0-0-0-0--True-1"


def test_existing_relation_keys_are_replaced():
    chunk = StructuredElementChunker().chunk(
        [mapping("Text.", chunk_id="old", order=99.0, file_id="old")], enrich_chunk=_copy_all_metadata
    )[0]
    assert chunk["metadata"]["order"] == 1.0
    assert chunk["metadata"]["chunk_id"].endswith("-1") and chunk["metadata"]["file_id"] != "old"


def _copy_all_metadata(chunk: Element, elements: list[Element]) -> Element:
    for key, value in elements[0].metadata.model_dump().items():
        setattr(chunk.metadata, key, value)
    return chunk


def test_table_chunker_given_at_construction_shows_in_the_ids():
    chunker = StructuredElementChunker(table_chunker=TableChunker(chunk_size=123, chunk_overlap=4, table_format="yaml"))
    chunk = chunker.chunk([mapping("Text.")], file_id="f")[0]
    assert chunk["metadata"]["chunk_id"] == "f-StructuredElementChunker-1800-360-123-4-yaml-True-1"
