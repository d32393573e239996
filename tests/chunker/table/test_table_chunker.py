"""TableChunker: construction, the single-chunk and split paths, the frame of
every piece and the chunk relation metadata."""

from __future__ import annotations

import copy
import hashlib
import re

import pandas as pd
import pytest
import yaml
from table_chunker_helpers import BASE_METADATA, PEOPLE, table_mapping

from vorn_tavrine.chunker import BaseChunker
from vorn_tavrine.model.element import Element
from vorn_tavrine.chunker.table import CSV, HTML, MARKDOWN, YAML, TableChunker
from markdown_text import markdown

FORMATS = [MARKDOWN, CSV, HTML, YAML]
RELATION_KEYS = ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk", "order"]


def big_table(rows: int = 40) -> list[list[str]]:
    return [["Item", "Quantity", "Note"]] + [[f"item-{i:02d}", f"{i * 7:03d}", f"note {i}"] for i in range(rows)]


def file_id_of(rows, upper="", lower="") -> str:
    rendering = markdown(rows)
    return hashlib.sha256(f"{upper}\n\n{rendering}\n\n{lower}".strip().encode("utf-8")).hexdigest()


def whole_text(mapping, table_format=MARKDOWN, **options) -> str:
    [only] = TableChunker(chunk_size=10**9, table_format=table_format).chunk([mapping], **options)
    return only["text"]


# ------------------------------------------------------------ construction --


def test_class_contract_and_settings():
    assert issubclass(TableChunker, BaseChunker)
    chunker = TableChunker()
    assert list(vars(chunker)) == ["chunk_size", "chunk_overlap", "table_format", "table_splitter"]
    assert (chunker.chunk_size, chunker.chunk_overlap, chunker.table_format) == (4000, 0, "markdown")
    positional = TableChunker(100, 10, YAML)
    assert (positional.chunk_size, positional.chunk_overlap, positional.table_format) == (100, 10, "yaml")


@pytest.mark.parametrize(
    ("table_format", "separators"),
    [
        (HTML, ["<tr>"]),
        (MARKDOWN, ["\n"]),
        (CSV, ["\n"]),
        (YAML, ["\n- ", "\n  ", "\n", " ", ""]),
    ],
)
def test_splitter_is_built_for_the_format(table_format, separators):
    from langchain_text_splitters import RecursiveCharacterTextSplitter

    splitter = TableChunker(300, 20, table_format).table_splitter
    assert isinstance(splitter, RecursiveCharacterTextSplitter)
    assert (splitter._separators, splitter._chunk_size, splitter._chunk_overlap) == (separators, 300, 20)


@pytest.mark.parametrize("table_format", ["Markdown", "CSV", "xml", "", None])
def test_constructor_rejects_unknown_formats(table_format):
    with pytest.raises(ValueError) as raised:
        TableChunker(table_format=table_format)
    assert str(raised.value) == f"Unsupported table format: {table_format}"


def test_constructor_passes_the_splitter_error_on():
    with pytest.raises(ValueError, match="chunk overlap"):
        TableChunker(chunk_size=10, chunk_overlap=20)


@pytest.mark.parametrize(
    "elements",
    [
        [],
        [table_mapping(PEOPLE), table_mapping(PEOPLE)],
        [table_mapping(PEOPLE, structure="paragraph")],
        [{"text": "x", "metadata": dict(BASE_METADATA)}],
    ],
    ids=["none", "two-tables", "paragraph", "no-structure"],
)
def test_chunk_accepts_exactly_one_table(elements):
    with pytest.raises(ValueError, match=r"^Table Chunker only accepts a single table element as input\.$"):
        TableChunker().chunk(elements)


def test_invalid_mapping_fails_in_the_element_model():
    from pydantic import ValidationError

    with pytest.raises(ValidationError):
        TableChunker().chunk([{"text": "x", "structure": "table", "metadata": {"source": "s"}}])


# ---------------------------------------------------------- single chunk --


def test_table_that_fits_is_the_input_element_with_relation_keys():
    mapping = table_mapping(
        PEOPLE, upper_table_caption="People", lower_table_caption="2024", page_number=3, chunk_id="old", order=9.0
    )
    before = copy.deepcopy(mapping)
    text = whole_text(mapping)
    [chunk] = TableChunker(chunk_size=len(text)).chunk([mapping])

    assert mapping == before  # the caller's mapping is left alone
    assert chunk["structure"] == "table"
    assert chunk["text"] == text
    assert text.startswith("People\n\n|    | 0     | 1     |\n")  # header row is the first data row
    metadata = chunk["metadata"]
    kept = {k: v for k, v in metadata.items() if k not in RELATION_KEYS}
    assert kept == {k: v for k, v in before["metadata"].items() if k not in RELATION_KEYS}
    assert set(RELATION_KEYS) <= set(metadata)
    fid = file_id_of(PEOPLE, "People", "2024")
    assert metadata["file_id"] == fid
    assert metadata["chunk_id"] == f"{fid}-TableChunker-{len(text)}-0-markdown-1"
    assert metadata["order"] == 1.0 and isinstance(metadata["order"], float)
    assert metadata["previous_chunk"] is metadata["next_chunk"] is None
    assert metadata["parent_chunk"] is metadata["children_chunk"] is None


def test_one_character_over_takes_the_split_path_with_base_metadata():
    nested = {"drive": {"id": "f-1", "tags": ["a"]}}
    mapping = table_mapping(
        big_table(), upper_table_caption="Stock", page_number=2, original_file_metadata=nested
    )
    text = whole_text(mapping)
    chunks = TableChunker(chunk_size=len(text) - 1).chunk([mapping])
    assert len(chunks) >= 2
    for chunk in chunks:
        assert chunk["structure"] == "table"
        metadata = chunk["metadata"]
        assert list(metadata) == [*BASE_METADATA, "original_file_metadata", *RELATION_KEYS]
        assert metadata["original_file_metadata"] == nested
    # each chunk owns its copy
    chunks[0]["metadata"]["original_file_metadata"]["drive"]["tags"].append("b")
    assert chunks[1]["metadata"]["original_file_metadata"]["drive"]["tags"] == ["a"]
    assert nested["drive"]["tags"] == ["a"]


def test_split_records_own_their_metadata():
    # The records the split makes, before they are dumped: no chunk shares a
    # mutable value with another chunk or with the base record.
    from vorn_tavrine.chunker.utils import create_base_chunk_metadata

    nested = {"drive": {"id": "f-1", "tags": ["a"]}}
    [table] = Element.from_list_dict([table_mapping(big_table(), original_file_metadata=nested)])
    chunker = TableChunker(chunk_size=200)
    base = create_base_chunk_metadata(table.metadata)
    chunks = chunker._split_table(table, True, base)
    chunker._add_chunks_relation_metadata(chunks, table.metadata)
    assert len(chunks) >= 3
    first, second = chunks[0].metadata, chunks[1].metadata
    assert first is not second
    first.original_file_metadata["drive"]["tags"].append("b")
    first.source = "changed"
    first.extra_key = 1
    assert second.original_file_metadata == {"drive": {"id": "f-1", "tags": ["a"]}}
    assert second.source == base.source and not hasattr(second, "extra_key")
    assert base.original_file_metadata == {"drive": {"id": "f-1", "tags": ["a"]}}
    assert second.model_fields_set == chunks[2].metadata.model_fields_set
    assert second.model_dump() == {**second.model_dump(), "order": 2.0}


def test_second_rendering_that_fits_is_one_piece_with_base_metadata():
    mapping = table_mapping(PEOPLE)
    headed = "|    | Name   | City   |\n|---:|:-------|:-------|\n|  0 | Alice  | Paris  |\n|  1 | Bob    | Oslo   |"
    [chunk] = TableChunker(chunk_size=len(headed)).chunk([mapping])
    assert chunk["text"] == headed
    assert "raw_table" not in chunk["metadata"]


@pytest.mark.parametrize("table_format", FORMATS)
@pytest.mark.parametrize("rows", [None, [["only", "row"]]], ids=["no-raw-table", "one-row"])
def test_table_without_header_to_repeat_stays_one_chunk(table_format, rows):
    mapping = table_mapping(rows, upper_table_caption="A caption much longer than the chunk size")
    text = whole_text(mapping, table_format)
    [chunk] = TableChunker(chunk_size=5, table_format=table_format).chunk([mapping])
    assert chunk["text"] == text
    assert list(chunk["metadata"]) == [*BASE_METADATA, *RELATION_KEYS]


def test_null_raw_table_reads_as_no_rows():
    mapping = table_mapping(None, raw_table=None, upper_table_caption="Caption longer than five")
    [chunk] = TableChunker(chunk_size=5).chunk([mapping])
    assert chunk["text"] == "Caption longer than five"
    assert chunk["metadata"]["file_id"] == file_id_of([], "Caption longer than five")


# ---------------------------------------------------------------- splitting --


def test_markdown_worked_example():
    rows = [["k", "v"], ["a", "1"], ["b", "2"], ["c", "3"]]
    mapping = table_mapping(rows, upper_table_caption="T", lower_table_caption="N")
    chunks = TableChunker(chunk_size=30).chunk([mapping], is_table_need_index=False)
    header = "| k   | v   |\n|:----|:----|"
    # The splitter's first piece holds only the caption and the header lines:
    # it joins the first piece with rows, so that no chunk is a bare header.
    assert [c["text"] for c in chunks] == [
        f"T\n\n{header}\n| a   | 1   |\n| b   | 2   |\n\nN",
        f"T\n\n{header}\n| c   | 3   |\n\nN",
    ]


def _strip_captions(text: str, upper: str, lower: str) -> str:
    assert text.startswith(upper + "\n\n"), text
    text = text[len(upper) + 2 :]
    assert text.endswith("\n\n" + lower) or text.endswith("\n" + lower), text
    return text[: -len(lower)].rstrip("\n")


@pytest.mark.parametrize("index", [True, False])
@pytest.mark.parametrize("table_format", FORMATS)
def test_every_chunk_reads_as_a_complete_table(table_format, index):
    rows = big_table()
    mapping = table_mapping(rows, upper_table_caption="Stock list", lower_table_caption="Counted in May")
    chunks = TableChunker(chunk_size=400, table_format=table_format).chunk([mapping], is_table_need_index=index)
    assert len(chunks) >= 3
    frame = pd.DataFrame(rows[1:], columns=rows[0])
    bodies = [_strip_captions(c["text"], "Stock list", "Counted in May") for c in chunks]

    if table_format == MARKDOWN:
        lines = markdown(frame, index=index).split("\n")
        header, data = lines[:2], lines[2:]
        seen = []
        for body in bodies:
            body_lines = body.split("\n")
            assert body_lines[:2] == header
            seen += body_lines[2:]
        assert seen == data
    elif table_format == CSV:
        lines = frame.to_csv(index=index).strip().split("\n")
        seen = []
        for body in bodies:
            body_lines = body.split("\n")
            assert body_lines[0] == lines[0]
            seen += body_lines[1:]
        assert seen == lines[1:]
    elif table_format == HTML:
        full = frame.to_html(index=index)
        head = full[: full.index("<tbody>") + len("<tbody>")]
        rows_html = full[full.index("<tbody>") + len("<tbody>") : full.index("</tbody>")]
        seen = []
        for body in bodies:
            assert body.startswith(head) and body.endswith("</tbody>\n</table>")
            seen.append(body[len(head) : -len("</tbody>\n</table>")])
        body_rows = re.findall(r"<tr>.*?</tr>", "".join(seen), re.S)
        assert body_rows == re.findall(r"<tr>.*?</tr>", rows_html, re.S)
        assert len(body_rows) == len(rows) - 1
    else:
        records = []
        for body in bodies:
            records += yaml.safe_load(body)
        expected = [dict(zip(rows[0], r)) for r in rows[1:]]
        if index:
            expected = [{"index": i, **r} for i, r in enumerate(expected)]
        assert records == expected
        middle = chunks[1]["text"]
        assert middle.startswith("Stock list\n\n\n- ") and middle.endswith("\nCounted in May")


@pytest.mark.parametrize("table_format", [MARKDOWN, CSV])
def test_index_option_controls_rows_and_repeated_header(table_format):
    rows = big_table()
    for option, prefix in ((True, "|    | Item"), (False, "| Item")) if table_format == MARKDOWN else (
        (True, ",Item"),
        (False, "Item"),
    ):
        chunks = TableChunker(chunk_size=300, table_format=table_format).chunk(
            [table_mapping(rows)], is_table_need_index=option
        )
        assert all(c["text"].startswith(prefix) for c in chunks)
    default = TableChunker(chunk_size=300, table_format=table_format).chunk([table_mapping(rows)])
    assert default == TableChunker(chunk_size=300, table_format=table_format).chunk(
        [table_mapping(rows)], is_table_need_index=True
    )


def test_ragged_rows_are_padded_when_split():
    rows = [["a", "b", "c"], ["d"], ["e", "f", "g", "h"], ["i", "j"]]
    chunks = TableChunker(chunk_size=12, table_format=CSV).chunk([table_mapping(rows)], is_table_need_index=False)
    texts = [c["text"] for c in chunks]
    assert texts == ["a,b,c,\nd,,,", "a,b,c,\ne,f,g,h", "a,b,c,\ni,j,,"]


def test_ragged_table_keeps_its_identity_whether_whole_or_split():
    rows = [["a", "b", "c"], ["d"], ["e", "f", "g", "h"]] + [["x", "y", "z", "w"]] * 20
    [whole] = TableChunker().chunk([table_mapping(rows)])
    split = TableChunker(chunk_size=60).chunk([table_mapping(rows)])
    assert len(split) > 1
    assert {c["metadata"]["file_id"] for c in split} == {whole["metadata"]["file_id"]}


def test_multi_line_header_lines_are_all_repeated():
    rows = [["Total\nin\nEUR", "Item"]] + [[f"{i}", f"thing {i}"] for i in range(30)]
    chunks = TableChunker(chunk_size=200).chunk([table_mapping(rows)])
    header = markdown(pd.DataFrame(rows[1:], columns=rows[0])).split("\n")[:4]
    assert set(header[3]) <= set("|:-")
    assert len(chunks) >= 3
    for chunk in chunks:
        assert chunk["text"].split("\n")[:4] == header


@pytest.mark.parametrize("table_format", [MARKDOWN, CSV, HTML])
def test_row_longer_than_chunk_size_stays_whole_next_to_the_header(table_format):
    long_cell = "word " * 60
    rows = [["k", "v"], ["a", "1"], ["long", long_cell.strip()], ["b", "2"]]
    chunks = TableChunker(chunk_size=120, table_format=table_format).chunk([table_mapping(rows)])
    holding = [c["text"] for c in chunks if long_cell.strip() in c["text"]]
    assert len(holding) == 1 and len(holding[0]) > 120
    assert "\n\n" not in holding[0]  # no blank line splits the table


def test_positive_overlap_repeats_whole_rows_only():
    rows = big_table(12)
    chunks = TableChunker(chunk_size=160, chunk_overlap=40, table_format=CSV).chunk(
        [table_mapping(rows)], is_table_need_index=False
    )
    data = [c["text"].split("\n")[1:] for c in chunks]
    assert len(data) >= 2
    for before, after in zip(data, data[1:]):
        shared = next(k for k in range(len(after), 0, -1) if before[-k:] == after[:k])
        assert len("\n".join(after[:shared])) <= 40
    assert [line for lines in data for line in lines if line not in data[0]][0] == ",".join(rows[8])


def test_host_overrides_are_used():
    class Framed(TableChunker):
        def _update_upper_lower_caption(self, table, is_table_need_index):
            return "TOP", "BOTTOM"

    chunks = Framed(chunk_size=200, table_format=CSV).chunk([table_mapping(big_table())])
    assert chunks[1]["text"].startswith("TOP\n") and chunks[1]["text"].endswith("\nBOTTOM")


@pytest.fixture
def markdown_exports(monkeypatch):
    """Counts the data-frame library's Markdown exports."""
    export = pd.DataFrame.to_markdown
    calls = []

    def counted(frame, *args, **kwargs):
        calls.append(frame.shape)
        return export(frame, *args, **kwargs)

    monkeypatch.setattr(pd.DataFrame, "to_markdown", counted)
    return calls


@pytest.mark.parametrize(
    ("chunk_size", "index", "equivalent_option", "exports"),
    [
        # split: the header conversion gives the repeated header lines, the
        # first conversion the table's identity (which shows the index)
        (400, True, 1, 2),
        (400, False, 0, 3),
        # whole: the conversion is the identity
        (10**9, True, 1, 1),
    ],
)
@pytest.mark.parametrize("ragged", [False, True])
def test_markdown_of_the_same_rows_is_rendered_once_per_call(
    markdown_exports, chunk_size, index, equivalent_option, exports, ragged
):
    rows = big_table()
    if ragged:
        rows[5] = rows[5][:1]
    mapping = table_mapping(rows, upper_table_caption="Stock list", lower_table_caption="Counted in May")
    chunker = TableChunker(chunk_size=chunk_size)
    # An index option that reads like the flag but is not one renders every
    # time, as the export is asked.
    expected = chunker.chunk([copy.deepcopy(mapping)], is_table_need_index=equivalent_option)
    rendered_every_time = len(markdown_exports)
    assert rendered_every_time == (4 if chunk_size == 400 else 2)

    markdown_exports.clear()
    assert chunker.chunk([copy.deepcopy(mapping)], is_table_need_index=index) == expected
    assert len(markdown_exports) == exports
    markdown_exports.clear()
    assert chunker.chunk([copy.deepcopy(mapping)], is_table_need_index=index) == expected
    assert len(markdown_exports) == exports


@pytest.mark.parametrize(
    "rows",
    [
        [["Item", "Qty"]] + [[f"i{i}", i] for i in range(40)],
        [["Item", "Qty"]] + [[f"i{i}", None if i % 3 else 2.5] for i in range(40)],
        [("Item", "Qty")] + [(f"i{i}", i) for i in range(40)],
    ],
    ids=["numbers", "missing-values", "tuples"],
)
def test_cells_the_library_renders_are_rendered_once_per_call_too(markdown_exports, rows):
    # Cells that are not text go to the library; the same immutable cells are still
    # rendered once for the conversion and once for the header lines.
    chunker = TableChunker(chunk_size=200)
    expected = chunker.chunk([table_mapping(copy.deepcopy(rows))], is_table_need_index=1)
    markdown_exports.clear()
    assert chunker.chunk([table_mapping(copy.deepcopy(rows))]) == expected
    assert len(markdown_exports) == 2 and len(expected) > 2


def test_rows_changed_during_the_call_are_rendered_anew(markdown_exports):
    class Relabelled(TableChunker):
        def _update_upper_lower_caption(self, table, is_table_need_index):
            table.metadata.raw_table[0][0] = "Article"
            return super()._update_upper_lower_caption(table, is_table_need_index)

    chunks = Relabelled(chunk_size=400).chunk([table_mapping(big_table())])
    assert len(markdown_exports) == 4
    assert chunks[0]["text"].split("\n")[0].startswith("|    | Item ")
    assert chunks[1]["text"].split("\n")[0].startswith("|    | Article ")


# --------------------------------------------------------------- relations --


def test_relation_keys_chain_the_chunks():
    rows = big_table()
    chunks = TableChunker(chunk_size=300, chunk_overlap=0, table_format=HTML).chunk([table_mapping(rows)])
    assert len(chunks) >= 3
    fid = file_id_of(rows)
    base = f"{fid}-TableChunker-300-0-html"
    ids = [f"{base}-{p}" for p in range(1, len(chunks) + 1)]
    for p, chunk in enumerate(chunks):
        metadata = chunk["metadata"]
        assert [metadata[k] for k in RELATION_KEYS] == [
            fid,
            ids[p],
            ids[p - 1] if p else None,
            ids[p + 1] if p + 1 < len(chunks) else None,
            None,
            None,
            float(p + 1),
        ]


@pytest.mark.parametrize(
    ("captions", "identity"),
    [
        ({}, ("", "")),
        ({"upper_table_caption": "", "lower_table_caption": ""}, ("", "")),
        ({"upper_table_caption": "  "}, ("  ", "")),
        ({"upper_table_caption": "Table 2", "lower_table_caption": "Note"}, ("Table 2", "Note")),
        ({"lower_table_caption": None}, ("", "None")),  # a null caption counts in its text form
    ],
)
def test_file_id_is_the_digest_of_captions_and_cells(captions, identity):
    [chunk] = TableChunker().chunk([table_mapping(PEOPLE, **captions)])
    assert chunk["metadata"]["file_id"] == file_id_of(PEOPLE, *identity)


@pytest.mark.parametrize("cell", ["a", "é", "\xff", "中", "😀", "a\U0010ffff"], ids=["ascii", "latin", "ff", "bmp", "astral", "max"])
@pytest.mark.parametrize("rows", [3, 5000], ids=["short", "past-one-block"])
def test_file_id_is_the_digest_of_the_text_as_encoded(cell, rows):
    # The digest is fed from the text's storage: it must be the one of its encoding, whatever
    # the storage kind and wherever the blocks of the encoding end.
    table = [["k", "v"]] + [[f"{cell * (i % 7)}{i}", "x" * (i % 61)] for i in range(rows)]
    [chunk] = TableChunker(chunk_size=10**9).chunk([table_mapping(table, upper_table_caption="é" if rows == 3 else "")])
    assert chunk["metadata"]["file_id"] == hashlib.sha256(chunk["text"].encode("utf-8")).hexdigest()


def test_a_lone_surrogate_fails_as_its_encoding_does():
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
        TableChunker().chunk([table_mapping([["k", "v"], ["x" * 9, "\ud800"]])])


def test_a_replaced_digest_constructor_is_the_one_called(monkeypatch):
    import vorn_tavrine.chunker.table.table_chunker as module

    seen, own = [], hashlib.sha256

    def sha256(data=b""):
        seen.append(data)
        return own(data)

    monkeypatch.setattr(module.hashlib, "sha256", sha256)
    [chunk] = TableChunker().chunk([table_mapping(PEOPLE)])
    assert seen == [chunk["text"].encode()] and chunk["metadata"]["file_id"] == file_id_of(PEOPLE)


def test_ids_encode_the_settings_and_nothing_else():
    mapping = table_mapping(PEOPLE, page_number=1)
    other_doc = table_mapping(PEOPLE, source="other.pdf", source_type="pdf", page_number=7)
    ids = {}
    for settings in [(4000, 0, MARKDOWN), (4000, 0, CSV), (3000, 0, MARKDOWN), (4000, 5, MARKDOWN)]:
        [chunk] = TableChunker(*settings).chunk([mapping])
        ids[settings] = chunk["metadata"]["chunk_id"]
        assert chunk["metadata"]["chunk_id"].endswith("-TableChunker-%s-%s-%s-1" % settings)
    assert len(set(ids.values())) == 4
    assert TableChunker().chunk([other_doc])[0]["metadata"]["chunk_id"] == ids[(4000, 0, MARKDOWN)]


def test_calls_are_repeatable_and_ignore_size_options():
    chunker = TableChunker(chunk_size=300)
    first = chunker.chunk([table_mapping(big_table())])
    assert chunker.chunk([table_mapping(big_table())]) == first
    assert chunker.chunk([table_mapping(big_table())], chunk_size=10**6, table_format="csv") == first
    assert vars(chunker)["chunk_size"] == 300


def test_chunks_become_platform_chunks():
    from vorn_tavrine.model.element import Element

    chunks = Element.from_list_dict(TableChunker(chunk_size=300).chunk([table_mapping(big_table())]))
    assert [c.to_chunk().id for c in chunks] == [c.metadata.chunk_id for c in chunks]


# ------------------------------------------------------ pieces without rows --


def marked_rows(count, width, cell=""):
    return [[f"H{c}" for c in range(width)]] + [[f"R{r}-{c}{cell}" for c in range(width)] for r in range(count)]


@pytest.mark.parametrize("table_format", FORMATS)
@pytest.mark.parametrize(
    ("rows", "chunk_size", "captions"),
    [
        pytest.param(marked_rows(4, 3, "x" * 40), 60, {}, id="every row longer than the chunk size"),
        pytest.param(marked_rows(4, 3, "x" * 40), 60, {"upper_table_caption": "Upper", "lower_table_caption": "Lower"},
                     id="long rows with captions"),
        pytest.param([[f"Head{c}" * 5 for c in range(6)]] + marked_rows(3, 6)[1:], 40, {},
                     id="header longer than the chunk size"),
        pytest.param(marked_rows(6, 2), 45, {"lower_table_caption": "A lower caption long enough " * 2},
                     id="lower caption a piece of its own"),
    ],
)
def test_every_chunk_holds_a_data_row_and_every_row_one_chunk(table_format, rows, chunk_size, captions):
    chunks = TableChunker(chunk_size=chunk_size, table_format=table_format).chunk([table_mapping(rows, **captions)])
    assert len(chunks) > 1
    markers = [f"R{r}-{c}" for r in range(len(rows) - 1) for c in range(len(rows[0]))]
    for chunk in chunks:
        assert any(m in chunk["text"] for m in markers), chunk["text"]
    for m in markers:  # a YAML record may span chunks, its cells may not
        assert sum(m in c["text"] for c in chunks) == 1, m
    if captions.get("lower_table_caption"):
        assert chunks[-1]["text"].endswith(captions["lower_table_caption"].strip())


@pytest.mark.parametrize("table_format", ["csv", "markdown"])
def test_split_rows_keep_the_white_space_of_their_cells(table_format):
    rows = [["first", "second"], ["   leading", "x" * 50], ["y" * 50, "trailing   "], ["  both  ", "z" * 50]]
    mapping = table_mapping(rows)
    whole = TableChunker(table_format=table_format)
    rendering = whole._convert_table_to_expected_format(Element.from_dict(mapping), True, False).text
    data_lines = rendering.split("\n")[1 if table_format == "csv" else 2:]
    chunks = TableChunker(chunk_size=40, table_format=table_format).chunk([mapping], is_table_need_index=False)
    assert len(chunks) == 3
    for chunk, line in zip(chunks, data_lines):
        assert chunk["text"].split("\n")[-1] == line
    if table_format == "csv":
        assert data_lines[0].startswith("   leading,") and data_lines[1].endswith(",trailing   ")


# ------------------------------------------------- the cut into pieces --
#
# The library's own splitter with one separator is run in C++; a splitter of
# any other class (here a subclass that changes nothing) goes through the
# library. Both must give the same chunks.


def _library_splitter(chunker):
    from langchain_text_splitters import RecursiveCharacterTextSplitter

    class LibraryCut(RecursiveCharacterTextSplitter):
        pass

    own = chunker.table_splitter
    splitter = LibraryCut(separators=own._separators, chunk_size=own._chunk_size, chunk_overlap=own._chunk_overlap)
    splitter.__dict__.update(own.__dict__)
    return splitter


def _both_ways(chunker, mappings, cut_here=True, **options):
    import sys

    called = set()

    def profile(frame, event, arg):
        if event == "call":
            called.add(frame.f_code.co_name)

    sys.setprofile(profile)
    try:
        ours = chunker.chunk(copy.deepcopy(mappings), **options)
    finally:
        sys.setprofile(None)
    assert ("_split_text" not in called) == cut_here  # the library's splitter ran only where it had to
    chunker.table_splitter = _library_splitter(chunker)
    return ours, chunker.chunk(copy.deepcopy(mappings), **options)


CUT_PIECES = ["a", "bb", " ", "  lead", "trail  ", "\t", "é", "中文", "😀", "x\ny", "\n", "\n\n", "<tr>", "</tr>",
              "\u3000", "\xa0", "|", "0", "long cell " * 8]


@pytest.mark.parametrize("table_format", [MARKDOWN, CSV, HTML])
@pytest.mark.parametrize("seed", range(12))
def test_rows_are_cut_as_the_library_cuts_them(seed, table_format):
    import random

    rng = random.Random(seed)
    width = rng.randint(1, 4)
    rows = [["".join(rng.choice(CUT_PIECES) for _ in range(rng.randint(0, 3))) for _ in range(width)]
            for _ in range(rng.randint(2, 30))]
    captions = rng.choice([{}, {"upper_table_caption": "Upper"}, {"upper_table_caption": " U ", "lower_table_caption": "L\n"}])
    size = rng.choice([20, 60, 150, 400])
    overlap = rng.choice([0, 0, 10, size // 2])
    chunker = TableChunker(chunk_size=size, chunk_overlap=overlap, table_format=table_format)
    index = rng.random() < 0.5
    ours, library = _both_ways(chunker, [table_mapping(rows, **captions)], is_table_need_index=index)
    assert ours == library


@pytest.mark.parametrize(
    ("wide", "captions"),
    [
        ("😀", {}),
        ("中", {"upper_table_caption": "Ünïcode"}),
        ("é", {"upper_table_caption": "😀 up", "lower_table_caption": "中 low"}),
        ("\U0010ffff", {"lower_table_caption": "é"}),
    ],
)
@pytest.mark.parametrize("table_format", [MARKDOWN, CSV, HTML])
def test_chunk_texts_take_the_storage_their_own_characters_need(wide, captions, table_format):
    # Wide characters in a few rows only: the chunks cut from the one rendering hold
    # narrower and wider text, each as the interpreter would store it.
    rows = [["Name", "Note"]] + [[f"row {i}", wide if i in (3, 40) else "plain"] for i in range(60)]
    chunker = TableChunker(chunk_size=120, table_format=table_format)
    ours, library = _both_ways(chunker, [table_mapping(rows, **captions)])
    assert ours == library
    assert len(ours) > 4
    if not captions:  # a caption would be in every chunk
        assert {chunk["text"].isascii() for chunk in ours} == {True, False}


class _GivenText(TableChunker):
    """Splits the text it is given instead of a rendering, with an empty frame."""

    text = ""

    def _convert_table_to_expected_format(self, table, is_header_exist, is_table_need_index):
        table.text = self.text if is_header_exist else "x" * 10_000
        return table

    def _update_upper_lower_caption(self, table, is_table_need_index):
        return "", ""


@pytest.mark.parametrize(
    ("text", "size", "overlap"),
    [
        ("", 10, 0),
        ("\n", 10, 0),
        ("no separator at all, longer than the size", 10, 0),
        ("\nstarts with one\nthen\n\n\nblank lines\n", 8, 0),
        ("   \n \t \n\u3000\n  x  \n\xa0y\xa0\n", 4, 0),
        ("a\nbb\nccc\ndddd\neeeee\nffffff\n" * 5, 7, 3),
        ("a\nbb\nccc\ndddd\neeeee\nffffff\n" * 5, 7, 7),
        ("row one\nrow two is exactly 20\nrow three\n" * 4, 20, 5),
        ("one long line that passes the size\nshort\nanother long line past the size\nx", 12, 4),
        ("中文\n😀😀\nｶﾅｶﾅ\ne\u0301e\u0301\n" * 6, 5, 2),
    ],
)
@pytest.mark.parametrize("separator", ["\n", "<tr>"])
def test_any_text_is_cut_as_the_library_cuts_it(text, size, overlap, separator):
    text = text.replace("\n", separator)
    chunker = _GivenText(chunk_size=size, chunk_overlap=overlap, table_format=MARKDOWN if separator == "\n" else HTML)
    chunker.text = text
    ours, library = _both_ways(chunker, [table_mapping(big_table(3))])
    assert ours == library


@pytest.mark.parametrize(
    "setting",
    [
        {"_keep_separator": False},
        {"_keep_separator": "end"},
        {"_strip_whitespace": False},
        {"_length_function": lambda text: 2 * len(text)},
        {"_is_separator_regex": True, "_separators": ["\n[|]"]},
        {"_separators": ["\n", "|"]},
        {"_chunk_size": 90.5},
    ],
    ids=["no-separator-kept", "separator-at-end", "no-strip", "length", "pattern", "two-separators", "float-size"],
)
def test_a_splitter_set_up_otherwise_cuts_through_the_library(setting):
    chunker = TableChunker(chunk_size=90, chunk_overlap=20)
    for name, value in setting.items():
        setattr(chunker.table_splitter, name, value)
    ours, library = _both_ways(chunker, [table_mapping(big_table(12))], cut_here=False, is_table_need_index=False)
    assert ours == library and len(ours) > 1


def test_a_patched_splitter_method_is_the_one_used(monkeypatch):
    from langchain_text_splitters import TextSplitter

    merge = TextSplitter._merge_splits
    calls = []

    def counted(self, splits, separator):
        calls.append(len(splits))
        return merge(self, splits, separator)

    monkeypatch.setattr(TextSplitter, "_merge_splits", counted)
    chunks = TableChunker(chunk_size=90).chunk([table_mapping(big_table(12))])
    assert calls and len(chunks) > 1


def _corpus_tables():
    from corpus import corpus_files

    return corpus_files("csv", "*.[ct]sv")


@pytest.mark.parametrize("path", _corpus_tables(), ids=lambda p: p.name)
def test_real_delimited_files_are_cut_as_the_library_cuts_them(path):
    from vorn_tavrine.loader.csv import PandasLoader

    loaded = PandasLoader().load(str(path))
    for size, overlap in ((4000, 0), (1500, 300)):
        ours, library = _both_ways(TableChunker(chunk_size=size, chunk_overlap=overlap), loaded)
        assert len(ours) > 1 and ours == library


# ------------------------------------------- mappings written without records --


def _containers(value, found):
    if isinstance(value, (list, dict)):
        found.append(value)
        for item in value.values() if isinstance(value, dict) else value:
            _containers(item, found)
    return found


def _through_records(chunker, mappings, **options):
    """The chunks as the element records dump them: a relation step that is
    not the class's own sends the split through the records."""
    own = TableChunker._add_chunks_relation_metadata

    def relation(self, chunks, table_metadata):
        return own(self, chunks, table_metadata)

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(TableChunker, "_add_chunks_relation_metadata", relation)
        return chunker.chunk(copy.deepcopy(mappings), **options)


NESTED = {"drive": {"id": "f-1", "tags": ["a", {"deep": [1, 2.5, None, True]}]}, "pair": ("x", 1)}


@pytest.mark.parametrize("table_format", FORMATS)
@pytest.mark.parametrize(
    "extra",
    [
        {},
        {"upper_table_caption": "Stock list", "lower_table_caption": None, "page_number": 3},
        {"original_file_metadata": NESTED},
        {"original_file_metadata": "plain text", "upper_table_caption": "  spaced  "},
    ],
    ids=["plain", "captions", "nested-original", "text-original"],
)
def test_written_mappings_are_the_records_dump(table_format, extra):
    rows = big_table(30)
    rows[3] = ["é中😀", " lead", "trail "]
    mappings = [table_mapping(rows, **extra)]
    for size, overlap in ((150, 0), (250, 60)):
        chunker = TableChunker(chunk_size=size, chunk_overlap=overlap, table_format=table_format)
        written = chunker.chunk(copy.deepcopy(mappings), is_table_need_index=size == 150)
        assert len(written) > 2
        assert repr(written) == repr(_through_records(chunker, mappings, is_table_need_index=size == 150))
        # No chunk shares a list or dict with another.
        seen = [id(c) for chunk in written for c in _containers(chunk, [])]
        assert len(seen) == len(set(seen))


def test_records_serve_where_the_base_record_dumps_otherwise():
    # A host's base record of its own class dumps as that class says.
    import vorn_tavrine.chunker.table.table_chunker as module
    from vorn_tavrine.model.element_metadata import ElementMetadata

    class Tagged(ElementMetadata):
        def model_dump(self, **kwargs):
            return {**super().model_dump(**kwargs), "tagged": True}

    own = module.create_base_chunk_metadata
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(module, "create_base_chunk_metadata", lambda metadata: Tagged(**own(metadata).model_dump()))
        chunks = TableChunker(chunk_size=200).chunk([table_mapping(big_table())])
    assert len(chunks) > 2 and all(chunk["metadata"]["tagged"] for chunk in chunks)
