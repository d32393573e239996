"""The four table text formats and the caption frame around them."""

from __future__ import annotations

import pytest
import yaml
from table_chunker_helpers import PEOPLE, table_element

from vorn_tavrine.chunker.table import CSV, HTML, MARKDOWN, YAML, TableChunker

FORMATS = [MARKDOWN, CSV, HTML, YAML]


def render(rows, table_format, *, header=False, index=True, **captions):
    element = table_element(rows, **captions)
    chunker = TableChunker(table_format=table_format)
    result = chunker._convert_table_to_expected_format(element, header, index)
    assert result is element
    return element.text


def test_format_constants():
    assert (MARKDOWN, CSV, HTML, YAML) == ("markdown", "csv", "html", "yaml")


@pytest.mark.parametrize(
    ("table_format", "header", "index", "expected"),
    [
        (YAML, True, True, "- index: 0\n  Name: Alice\n  City: Paris\n- index: 1\n  Name: Bob\n  City: Oslo"),
        (YAML, False, True, "- index: 0\n  Name: Alice\n  City: Paris\n- index: 1\n  Name: Bob\n  City: Oslo"),
        (YAML, True, False, "- Name: Alice\n  City: Paris\n- Name: Bob\n  City: Oslo"),
        (CSV, True, True, ",Name,City\n0,Alice,Paris\n1,Bob,Oslo"),
        (CSV, True, False, "Name,City\nAlice,Paris\nBob,Oslo"),
        (CSV, False, True, ",0,1\n0,Name,City\n1,Alice,Paris\n2,Bob,Oslo"),
        (
            MARKDOWN,
            False,
            True,
            "|    | 0     | 1     |\n"
            "|---:|:------|:------|\n"
            "|  0 | Name  | City  |\n"
            "|  1 | Alice | Paris |\n"
            "|  2 | Bob   | Oslo  |",
        ),
        (
            MARKDOWN,
            True,
            False,
            "| Name   | City   |\n|:-------|:-------|\n| Alice  | Paris  |\n| Bob    | Oslo   |",
        ),
    ],
)
def test_worked_examples(table_format, header, index, expected):
    assert render(PEOPLE, table_format, header=header, index=index) == expected


def test_html_rendering_is_one_table_with_a_row_per_data_row():
    text = render([["a & b", "<c>"], ["1", "2"], ["3", "4"]], HTML, header=True)
    assert text.startswith('<table border="1" class="dataframe">')
    assert text.endswith("</tbody>\n</table>")
    assert "<th>a &amp; b</th>" in text and "<th>&lt;c&gt;</th>" in text
    assert text.count("<tr>") == 2  # body rows; the label row carries a style
    assert "<th>0</th>" in text and "<th>1</th>" in text  # row positions

    bare = render([["a", "b"], ["1", "2"]], HTML, header=True, index=False)
    assert "<th></th>" not in bare and "<th>0</th>" not in bare


@pytest.mark.parametrize("table_format", FORMATS)
@pytest.mark.parametrize(
    ("captions", "framed"),
    [
        ({}, "{r}"),
        ({"upper_table_caption": "Table 1", "lower_table_caption": "Source: survey"}, "Table 1\n\n{r}\n\nSource: survey"),
        ({"upper_table_caption": "Table 1"}, "Table 1\n\n{r}"),
        ({"lower_table_caption": "Source: survey"}, "{r}\n\nSource: survey"),
        ({"upper_table_caption": "   ", "lower_table_caption": "\n"}, "{r}"),
        ({"upper_table_caption": "", "lower_table_caption": ""}, "{r}"),
        # A caption key present without a value is no caption.
        ({"upper_table_caption": None, "lower_table_caption": None}, "{r}"),
    ],
)
def test_captions_frame_the_rendering(table_format, captions, framed):
    bare = render(PEOPLE, table_format)
    assert render(PEOPLE, table_format, **captions) == framed.format(r=bare)


@pytest.mark.parametrize("table_format", FORMATS)
def test_numeric_looking_cells_keep_their_text(table_format):
    rows = [["code", "price", "exp", "flag"], ["007", "1.50", "1e3", "00"], ["-0", "1,000", "0x1F", "true"]]
    for header in (False, True):
        text = render(rows, table_format, header=header)
        if table_format == YAML:
            records = yaml.safe_load(text)
            assert [r["code"] for r in records] == ["007", "-0"]
            assert [r["price"] for r in records] == ["1.50", "1,000"]
            assert [r["exp"] for r in records] == ["1e3", "0x1F"]
            assert [r["flag"] for r in records] == ["00", "true"]
        else:
            for cell in ("007", "1.50", "1e3", "-0", "0x1F"):
                assert cell in text, (cell, text)
            assert "7 " not in text.replace("007", "")  # "007" never shortened


@pytest.mark.parametrize("table_format", [MARKDOWN, CSV, HTML])
def test_ragged_rows_render_missing_cells_empty(table_format):
    text = render([["a", "b", "c"], ["d"], ["e", "f"]], table_format)
    for marker in ("nan", "NaN", "None", "<NA>"):
        assert marker not in text
    if table_format == CSV:
        assert text == ",0,1,2\n0,a,b,c\n1,d,,\n2,e,f,"
    if table_format == MARKDOWN:
        assert text.splitlines()[3] == "|  1 | d   |     |     |"


@pytest.mark.parametrize("index", [True, False])
@pytest.mark.parametrize("raw_table", [None, []], ids=["missing", "empty"])
def test_yaml_without_rows_is_an_empty_list(raw_table, index):
    assert render(raw_table, YAML, index=index) == "[]"
    assert render(raw_table, YAML, index=index, upper_table_caption="T") == "T\n\n[]"


def test_yaml_one_row_table():
    assert render([["x", "y"]], YAML, index=False) == "- 0: x\n  1: y"
    assert render([["x", "y"]], YAML, index=True) == "- index: 0\n  0: x\n  1: y"
    assert render([["x", "y"]], YAML, header=True) == "[]"


@pytest.mark.parametrize(
    ("rows", "records"),
    [
        # The first row is never a record, with the header flag off as well.
        (PEOPLE, [{"Name": "Alice", "City": "Paris"}, {"Name": "Bob", "City": "Oslo"}]),
        # A header longer than the row: the record lacks the missing keys.
        ([["a", "b", "c"], ["1"]], [{"a": "1"}]),
        # A row longer than the header: its extra cells are dropped.
        ([["a"], ["1", "2", "3"]], [{"a": "1"}]),
        # A repeated label: first position, last value.
        ([["k", "v", "k"], ["1", "2", "3"]], [{"k": "3", "v": "2"}]),
        # An empty label is the empty key.
        ([["", "v"], ["1", "2"]], [{"": "1", "v": "2"}]),
    ],
)
def test_yaml_records_follow_the_header_row(rows, records):
    loaded = yaml.safe_load(render(rows, YAML, index=False))
    assert loaded == records
    assert [list(r) for r in loaded] == [list(r) for r in records]


def test_yaml_index_key_comes_first_and_a_column_named_index_wins():
    text = render([["name", "index"], ["a", "x"], ["b", "y"]], YAML)
    assert text == "- index: x\n  name: a\n- index: y\n  name: b"
    numbered = yaml.safe_load(render([["n"], ["a"], ["b"], ["c"]], YAML))
    assert [r["index"] for r in numbered] == [0, 1, 2]


def test_yaml_writes_non_ascii_as_it_is():
    text = render([["Kota", "Catatan"], ["Yogyakarta", "Ünïcödé – ÿ 東京"]], YAML, index=False)
    assert text == "- Kota: Yogyakarta\n  Catatan: Ünïcödé – ÿ 東京"


def test_markdown_with_header_flag_off_numbers_the_columns():
    lines = render(PEOPLE, MARKDOWN).splitlines()
    assert lines[0] == "|    | 0     | 1     |"
    assert lines[2] == "|  0 | Name  | City  |"


def test_header_flag_on_needs_a_header_row():
    for rows in (None, []):
        element = table_element(rows)
        with pytest.raises(IndexError):
            TableChunker()._convert_table_to_expected_format(element, True, True)
        assert element.text == "loader text"


def test_format_changed_after_construction_is_rejected_at_rendering():
    chunker = TableChunker()
    chunker.table_format = "xml"
    element = table_element(PEOPLE)
    with pytest.raises(ValueError, match="^Unsupported table format: xml$"):
        chunker._convert_table_to_expected_format(element, False, True)
    assert element.text == "loader text"


def test_renderings_go_through_the_module_bindings():
    from unittest import mock

    import vorn_tavrine.chunker.table.table_chunker as module

    with mock.patch.object(module.yaml, "dump", return_value="  patched\n") as dump:
        assert render(PEOPLE, YAML) == "patched"
    (records,), options = dump.call_args
    assert records[0] == {"index": 0, "Name": "Alice", "City": "Paris"}
    assert options == {"default_flow_style": False, "allow_unicode": True, "sort_keys": False}
