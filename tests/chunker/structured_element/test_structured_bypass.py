"""The size-based bypass: whole small documents, sections of medium ones."""

from __future__ import annotations

import pytest
from structured_chunker_helpers import FixedSplitter, elements, mapping, texts

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.model.element import Element


def bypassing(**settings):
    return StructuredElementChunker(enable_smart_bypass=True, **settings)


def mode_of(chunker, items):
    """Which of the three modes a call takes."""
    calls = []
    for name in ("_single_chunk_emit_non_text", "_heading_chunk_emit_non_text", "_original_chunk"):
        original = getattr(chunker, name)

        def spy(*args, _name=name, _original=original):
            calls.append(_name)
            return _original(*args)

        setattr(chunker, name, spy)
    chunker.chunk(items)
    return calls[0]


@pytest.mark.parametrize(
    ("sizes", "with_heading", "mode"),
    [
        ([4999], False, "_single_chunk_emit_non_text"),
        ([4000, 999], True, "_single_chunk_emit_non_text"),
        ([5000], False, "_original_chunk"),
        ([4990, 10], True, "_heading_chunk_emit_non_text"),
        ([24990, 9], True, "_heading_chunk_emit_non_text"),
        ([24990, 10], True, "_original_chunk"),
        ([10000], False, "_original_chunk"),
    ],
)
def test_mode_by_raw_text_length(sizes, with_heading, mode):
    items = [mapping("x" * n) for n in sizes]
    if with_heading:
        items[-1]["structure"] = "heading 2"
    assert mode_of(bypassing(), items) == mode


def test_small_document_is_one_chunk_followed_by_its_tables():
    table = mapping("| a |\n|---|\n| 1 |", "table", raw_table=[["a"], ["1"]], page_number=4)
    chunks = bypassing().chunk([mapping("Report", "title"), mapping("Before."), table, mapping("After.")])
    assert texts(chunks) == ["Report\nBefore.\n\n| a |\n|---|\n| 1 |\n\nAfter.\n\n", "Report\n\n| a |\n|---|\n| 1 |"]
    assert [c["structure"] for c in chunks] == ["uncategorized", "table"]
    dedicated = chunks[1]["metadata"]
    assert dedicated["raw_table"] == [["a"], ["1"]] and dedicated["page_number"] == 4
    assert "table_id" not in dedicated
    assert [c["metadata"]["order"] for c in chunks] == [1.0, 2.0]


def test_single_table_document():
    chunks = bypassing().chunk([mapping("| a |", "table", raw_table=[["a"]])])
    assert [(c["text"], c["structure"]) for c in chunks] == [("| a |\n\n", "uncategorized"), ("| a |", "table")]


def test_small_pdf_chunk_lists_every_position():
    items = [
        mapping("Text.", page_number=1, coordinates=[1, 1, 2, 2]),
        mapping("| t |", "table", page_number=1, coordinates=[3, 3, 4, 4]),
    ]
    for item in items:
        item["metadata"]["source_type"] = "pdf"
    chunks = bypassing().chunk(items)
    assert chunks[0]["metadata"]["position"] == [
        {"coordinates": [1, 1, 2, 2], "page_number": 1},
        {"coordinates": [3, 3, 4, 4], "page_number": 1},
    ]
    assert "position" not in chunks[1]["metadata"]


def test_kept_images_stay_inline_and_follow_the_text_chunk():
    chunks = bypassing().chunk([mapping("A."), mapping("[image]", "image"), mapping("B.")], excluded_structures=[])
    assert [(c["text"], c["structure"]) for c in chunks] == [("A.\n\n[image]\n\nB.\n\n", "uncategorized"),
                                                              ("[image]", "image")]


def test_sections():
    chunker = StructuredElementChunker()
    structures = ["paragraph", "paragraph", "heading", "paragraph", "heading", "heading 1", "paragraph", "heading"]
    items = elements(*[(s, str(i)) for i, s in enumerate(structures)])
    sections = chunker._split_by_heading(items)
    assert [[e.text for e in s] for s in sections] == [["0", "1"], ["2", "3"], ["4", "5", "6"], ["7"]]
    opening = elements(("title", "T"), ("heading 1", "H"), ("paragraph", "p"), ("heading 2", "next"))
    assert [[e.text for e in s] for s in chunker._split_by_heading(opening)] == [["T", "H", "p"], ["next"]]
    assert chunker._split_by_heading([]) == [[]]


def test_heading_mode_measures_marked_sections_against_the_small_threshold():
    # "# T\n" (4) + body + "\n\n" (2): a body of 4994 makes exactly 5000.
    def document(body_length):
        return [
            mapping("T", "title"), mapping("b" * body_length),
            mapping("U", "title"), mapping("c" * 3000),
        ]

    splitter = FixedSplitter([])  # the normal path would give no chunk at all
    exact = bypassing(text_splitter=splitter).chunk(document(4994))
    assert [c["text"][:6] for c in exact] == ["T\nbbbb", "U\ncccc"]

    over = bypassing(text_splitter=splitter).chunk(document(4995))
    assert [c["text"][:6] for c in over] == ["U\ncccc"]


def test_long_sections_take_the_normal_path_with_their_tables():
    table = mapping("| a |", "table", raw_table=[["a"], ["1"]])
    long_body = " ".join(["word"] * 1500)
    chunks = bypassing().chunk(
        [mapping("Short", "title"), mapping("Short body."), mapping("Long", "title"), mapping(long_body), table]
    )
    assert chunks[0]["text"] == "Short\nShort body.\n\n"
    assert all(c["metadata"].get("title") == "Long" for c in chunks[1:])
    table_chunks = [c for c in chunks if "table_id" in c["metadata"]]
    assert len(table_chunks) == 1 and table_chunks[0]["structure"] == "table"
    assert len(chunks) > 3


def test_no_elements_give_one_empty_text_chunk():
    chunker = bypassing()
    chunk, = chunker._smart_bypass([], _base(), _identity, chunker.text_splitter, chunker.table_chunker)
    assert (chunk.text, chunk.structure) == ("", "uncategorized")


def test_a_threshold_that_cannot_be_compared_fails():
    with pytest.raises(TypeError):
        bypassing(small_document_threshold_chars=None).chunk([mapping("x")])
    # the medium threshold is only read for documents that are not small
    assert len(bypassing(medium_document_threshold_chars=None).chunk([mapping("x")])) == 1


def _identity(chunk: Element, elements: list[Element]) -> Element:
    return chunk


def _base():
    from vorn_tavrine.chunker.utils import create_base_chunk_metadata

    return create_base_chunk_metadata(Element.from_dict(mapping("x")).metadata)
