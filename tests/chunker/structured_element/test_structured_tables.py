"""Tables inside the structured-element chunker."""

from __future__ import annotations

import pytest
from structured_chunker_helpers import SOURCE, conversion_spy, mapping

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.chunker.table import TableChunker
from vorn_tavrine.model.element import Element

ROWS = [["Name", "City"], ["Alice", "Paris"], ["Bob", "Oslo"], ["Carol", "Rome"], ["Dan", "Lima"]]
RELATION_KEYS = ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk", "order"]


def table(rows=ROWS, **metadata):
    item = mapping("loader text", "table", page_number=3, upper_table_caption="People", **metadata)
    if rows is not None:
        item["metadata"]["raw_table"] = rows
    return item


def table_id_of(item, **settings):
    return TableChunker(**settings).chunk([item])[0]["metadata"]["file_id"]


def test_a_short_table_is_one_chunk():
    chunks = StructuredElementChunker().chunk([table()])
    assert len(chunks) == 1
    chunk = chunks[0]
    assert chunk["structure"] == "table"
    assert chunk["text"] == TableChunker().chunk([table()])[0]["text"]
    assert list(chunk["metadata"]) == [*SOURCE, "raw_table", "table_id", *RELATION_KEYS]
    assert chunk["metadata"]["raw_table"] == ROWS
    assert chunk["metadata"]["table_id"] == table_id_of(table())
    assert chunk["metadata"]["file_id"] != chunk["metadata"]["table_id"]


def test_a_split_table_marks_only_its_first_piece_as_the_table():
    sources: list = []

    def keep(chunk: Element, elements: list[Element]) -> Element:
        sources.append(elements)
        return chunk

    chunks = StructuredElementChunker().chunk([table()], table_chunk_size=60, enrich_chunk=keep)
    assert len(chunks) >= 2
    assert [c["structure"] for c in chunks] == ["table"] + ["uncategorized"] * (len(chunks) - 1)
    assert "raw_table" in chunks[0]["metadata"]
    assert all("raw_table" not in c["metadata"] for c in chunks[1:])
    assert {c["metadata"]["table_id"] for c in chunks} == {table_id_of(table(), chunk_size=60)}
    assert [c["metadata"]["order"] for c in chunks] == [float(i) for i in range(1, len(chunks) + 1)]
    assert all("StructuredElementChunker-1800-360-60-0-markdown" in c["metadata"]["chunk_id"] for c in chunks)
    assert all(len(s) == 1 and s[0].structure == "table" and s[0].text == "loader text" for s in sources)


def test_table_without_raw_table_gets_a_null_raw_table():
    chunks = StructuredElementChunker().chunk([table(rows=None)])
    assert len(chunks) == 1
    assert chunks[0]["metadata"]["raw_table"] is None
    # no grid to render: the table's own text is its chunk
    assert chunks[0]["text"] == "loader text" and chunks[0]["structure"] == "table"


def test_nested_html_tables_keep_their_cells_through_the_chunker():
    from vorn_tavrine.loader.html import HTMLNestedLoader
    from vorn_tavrine.parser.html import HTMLNestedParser

    page = ("<html><head><title>T</title></head><body><h2>Prices</h2><table><tr><th>Fruit</th><th>Count</th></tr>"
            "<tr><td>Apple</td><td>3</td></tr></table></body></html>")
    chunks = StructuredElementChunker().chunk(HTMLNestedParser().parse(HTMLNestedLoader().load(page)))
    (table_chunk,) = [c for c in chunks if c["structure"] == "table"]
    assert table_chunk["text"].startswith("T\nPrices\n\n| Fruit | Count |")
    assert "| Apple | 3     |" in table_chunk["text"]


def test_raw_table_of_the_first_piece_is_a_copy():
    seen: list = []

    def keep(chunk: Element, elements: list[Element]) -> Element:
        seen.append((chunk, elements[0]))
        return chunk

    StructuredElementChunker().chunk([table()], enrich_chunk=keep)
    chunk, source = seen[0]
    chunk.metadata.raw_table[0][0] = "changed"
    assert source.metadata.raw_table[0][0] == "Name"


def test_table_ids_follow_the_table_content():
    chunker = StructuredElementChunker()
    twice = chunker.chunk([table(), mapping("Between."), table()])
    assert twice[0]["metadata"]["table_id"] == twice[2]["metadata"]["table_id"]
    small = chunker.chunk([table()], table_chunk_size=60)
    assert small[0]["metadata"]["table_id"] == twice[0]["metadata"]["table_id"]


def test_pdf_table_chunks_take_the_table_position():
    item = table(coordinates=[10, 20, 30, 40])
    item["metadata"]["source_type"] = "pdf"
    chunks = StructuredElementChunker().chunk([item], table_chunk_size=60)
    assert all(c["metadata"]["position"] == [{"coordinates": [10, 20, 30, 40], "page_number": 3}] for c in chunks)


def test_host_table_chunker_gets_one_mapping_and_no_options():
    calls = []

    class HostTableChunker:
        chunk_size, chunk_overlap, table_format = 1, 2, "x"

        def chunk(self, elements, **kwargs):
            calls.append((elements, kwargs))
            return [
                {"text": "piece one", "structure": "table", "metadata": {**SOURCE, "file_id": "T"}},
                {"text": "piece two", "structure": "table", "metadata": {**SOURCE, "extra": 1}},
            ]

    chunks = StructuredElementChunker(table_chunker=HostTableChunker()).chunk([table()])
    (given, options), = calls
    assert options == {} and len(given) == 1 and given[0]["structure"] == "table"
    assert [(c["text"], c["structure"], c["metadata"]["table_id"]) for c in chunks] == [
        ("piece one", "table", "T"),
        ("piece two", "uncategorized", "T"),
    ]
    assert "extra" not in chunks[1]["metadata"]


def test_table_round_trip_goes_through_the_element_class():
    class HostTableChunker:
        def chunk(self, elements, **kwargs):
            return [{"text": "a", "structure": "table", "metadata": dict(SOURCE)}, {"text": "b", "metadata": dict(SOURCE)}]

    with conversion_spy() as seen:
        chunks = StructuredElementChunker(table_chunker=HostTableChunker()).chunk([table()])
    assert [c["text"] for c in chunks] == ["a", "b"]
    # the call's input, the table handed to the table chunker, its chunks read back, the call's output
    assert seen == [("from", 1), ("to", 1), ("from", 2), ("to", 2)]


def test_table_chunker_returning_nothing_fails():
    class Empty:
        def chunk(self, elements, **kwargs):
            return []

    with pytest.raises(IndexError):
        StructuredElementChunker(table_chunker=Empty()).chunk([table()])


class Cell:
    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return isinstance(other, Cell) and other.text == self.text


@pytest.mark.parametrize("odd_cell", [False, True])
def test_raw_table_copy_keeps_shared_rows_shared(odd_cell):
    row = ["Alice", "Paris"]
    rows = [["Name", "City"], row, row, [Cell("x"), "y"] if odd_cell else ["Bob", "Oslo"]]
    table_element = Element.from_dict(table(rows=[["Name", "City"], ["a", "b"]]))
    table_element.metadata.raw_table = rows
    seen: list = []

    def keep(chunk: Element, elements: list[Element]) -> Element:
        seen.append(chunk)
        return chunk

    class Whole:
        def chunk(self, elements, **kwargs):
            return [{"text": "t", "structure": "table", "metadata": dict(SOURCE)}]

    chunker = StructuredElementChunker()
    from vorn_tavrine.chunker.utils import create_base_chunk_metadata

    chunker._chunk_table(table_element, create_base_chunk_metadata(table_element.metadata), keep, Whole())
    copied = seen[0].metadata.raw_table
    assert copied == rows and copied is not rows
    assert copied[1] is copied[2] and copied[1] is not row
    assert copied[3][0] is not rows[3][0] if odd_cell else copied[3][0] is rows[3][0]
