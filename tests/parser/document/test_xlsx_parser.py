"""XLSXParser: trimmed worksheet tables, Markdown text and worksheet-name captions."""

from __future__ import annotations

import copy
import re

import pandas as pd
import pydantic
import pytest

import vorn_tavrine.parser
from vorn_tavrine.parser.document import xlsx_parser as module
from vorn_tavrine.parser.document.xlsx_parser import XLSXParser
from markdown_text import markdown

_ABSENT = object()


def _element(raw_table=_ABSENT, sheet_name=_ABSENT, text="stale text", structure="table", **extra):
    metadata = {"source": "book.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-01-01 00:00:00"}
    if raw_table is not _ABSENT:
        metadata["raw_table"] = raw_table
    if sheet_name is not _ABSENT:
        metadata["sheet_name"] = sheet_name
    metadata.update(extra)
    return {"text": text, "structure": structure, "metadata": metadata}


def _markdown(rows):
    return markdown(rows)


def test_module_constants_and_base():
    assert module.BaseParser is vorn_tavrine.parser.BaseParser
    assert issubclass(XLSXParser, vorn_tavrine.parser.BaseParser)
    assert isinstance(module.DEFAULT_SHEET_NAME_PATTERN, re.Pattern)
    assert module.DEFAULT_SHEET_NAME_PATTERN.pattern == r"^Sheet\d+$"
    assert XLSXParser().parse([]) == []


def test_rendering_of_a_small_table():
    [parsed] = XLSXParser().parse([_element([["Name", "Qty"], ["Pen", "2"]], sheet_name="Sheet1")])
    assert parsed["text"] == "\n".join(
        ["|    | 0    | 1   |", "|---:|:-----|:----|", "|  0 | Name | Qty |", "|  1 | Pen  | 2   |"]
    )


def test_cells_keep_their_text():
    [parsed] = XLSXParser().parse([_element([["Code", "Amount"], ["007", "1.50"], ["1e3", "10"]])])
    for cell in ("007", "1.50", "1e3"):
        assert f" {cell} " in parsed["text"]


def test_worksheet_block_is_cut_out_of_its_margins():
    blank = [""] * 6
    table = [
        blank,
        blank,
        ["", "", "Name", "", "Qty", ""],
        ["", "", "", "", "", ""],
        ["", "", "Pen", "", "2", ""],
        blank,
        blank,
    ]
    before = copy.deepcopy(table)
    element = _element(table, sheet_name="Stock", page_number=2, extra_key={"a": [1]})
    [parsed] = XLSXParser().parse([element], unused_option=True)
    trimmed = [["Name", "", "Qty"], ["", "", ""], ["Pen", "", "2"]]
    assert parsed["metadata"]["raw_table"] == trimmed
    assert parsed["text"] == "Stock\n\n" + _markdown(trimmed)
    assert parsed["text"].splitlines()[2] == "|    | 0    | 1   | 2   |"
    assert parsed["structure"] == "table"
    assert parsed["metadata"] == {
        "source": "book.xlsx",
        "source_type": "xlsx",
        "loaded_datetime": "2024-01-01 00:00:00",
        "raw_table": trimmed,
        "sheet_name": "Stock",
        "page_number": 2,
        "extra_key": {"a": [1]},
        "upper_table_caption": "Stock",
    }
    assert element["metadata"]["raw_table"] == before  # the caller's table is not trimmed


@pytest.mark.parametrize(
    ("table", "expected"),
    [
        ([], []),
        ([["", ""], ["", ""]], []),
        ([[], ["a"], []], [["a"]]),
        ([[" ", ""], ["", "a"]], [[" ", ""], ["", "a"]]),
        ([["", "", ""], ["", "\t", ""], ["", "", ""]], [["\t"]]),
        ([["", "a", ""], ["", "", ""], ["", "", "b"]], [["a", ""], ["", ""], ["", "b"]]),
        ([[None, ""]], [[None]]),
        ([["x"]], [["x"]]),
        # Ragged tables: a row without a cell at the margin does not hold it back.
        ([["", "a"], [], ["", "b"]], [["a"], [], ["b"]]),
        ([["", "a", ""], [""], ["b", ""]], [["", "a"], [], ["b"]]),
        ([["", "a", "b"], ["", "c"]], [["a", "b"], ["c"]]),
    ],
)
def test_remove_empty_outer_cells_in_place(table, expected):
    row_ids = {id(row) for row in table}
    result = XLSXParser()._remove_empty_outer_cells(table)
    assert result is table
    assert table == expected
    assert all(id(row) in row_ids for row in table)  # the rows themselves are trimmed


def test_ragged_table_renders_missing_cells_empty():
    [parsed] = XLSXParser().parse([_element([["", "a", "b"], [], ["", "c"]])])
    assert parsed["metadata"]["raw_table"] == [["a", "b"], [], ["c"]]
    assert parsed["text"] == _markdown([["a", "b"], ["", ""], ["c", ""]])
    assert "nan" not in parsed["text"]


def test_remove_empty_outer_cells_null_table():
    assert XLSXParser()._remove_empty_outer_cells(None) is None


@pytest.mark.parametrize(
    ("sheet_name", "named"),
    [
        ("Sheet1", False),
        ("Sheet12", False),
        ("Sheet007", False),
        ("Sheet1\n", False),
        ("Sheet\u0661", False),  # Arabic-Indic digit one
        (None, False),
        ("", False),
        (_ABSENT, False),
        ("Sales", True),
        ("sheet1", True),
        ("SHEET1", True),
        ("Sheet", True),
        ("Sheet1a", True),
        ("My Sheet1", True),
        ("Sheet 1", True),
        (" Sales ", True),
    ],
)
def test_worksheet_name_caption(sheet_name, named):
    table = [["a", "b"]]
    [parsed] = XLSXParser().parse([_element(table, sheet_name=sheet_name)])
    if named:
        assert parsed["text"] == sheet_name + "\n\n" + _markdown(table)
        assert parsed["metadata"]["upper_table_caption"] == sheet_name
    else:
        assert parsed["text"] == _markdown(table)
        assert "upper_table_caption" not in parsed["metadata"]


@pytest.mark.parametrize(("sheet_name", "caption"), [("Sheet3", "kept"), (None, "kept"), ("Prices", "Prices")])
def test_existing_caption(sheet_name, caption):
    [parsed] = XLSXParser().parse([_element([["a"]], sheet_name=sheet_name, upper_table_caption="kept")])
    assert parsed["metadata"]["upper_table_caption"] == caption


@pytest.mark.parametrize("table", [[], [["", ""], ["", ""]], None])
@pytest.mark.parametrize(("sheet_name", "text"), [("Sheet1", ""), ("Empty", "Empty\n\n")])
def test_empty_tables_stay_in_the_output(table, sheet_name, text):
    elements = [_element(table, sheet_name=sheet_name), _element([["x"]], sheet_name="Sheet2", structure="other")]
    parsed = XLSXParser().parse(elements)
    assert len(parsed) == 2
    assert parsed[0]["text"] == text
    assert parsed[0]["metadata"]["raw_table"] == (None if table is None else [])
    assert parsed[1]["structure"] == "other"
    assert ("upper_table_caption" in parsed[0]["metadata"]) == (sheet_name == "Empty")


def test_parsing_its_own_output_changes_nothing():
    elements = [
        _element([["", ""], ["", "a"], ["", "b"]], sheet_name="Named"),
        _element([["x", ""], ["", ""]], sheet_name="Sheet1"),
    ]
    once = XLSXParser().parse(elements)
    assert XLSXParser().parse(once) == once


def test_failures():
    parser = XLSXParser()
    with pytest.raises(AttributeError, match="raw_table"):
        parser.parse([_element(sheet_name="Sales")])
    for sheet_name in (5, b"Sales", ["Sales"]):
        with pytest.raises(TypeError) as direct:
            re.match(r"^Sheet\d+$", sheet_name)
        with pytest.raises(TypeError) as parsed:
            parser.parse([_element([["a"]], sheet_name=sheet_name)])
        assert str(parsed.value) == str(direct.value)
    with pytest.raises(pydantic.ValidationError):
        parser.parse([{"text": "", "metadata": {"raw_table": []}}])
    with pytest.raises(KeyError):
        parser.parse([{"text": ""}])


def test_end_to_end_through_the_spreadsheet_loader(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    loader_module = pytest.importorskip("vorn_tavrine.loader.xlsx")
    loader_cls = getattr(loader_module, "OpenpyxlLoader", None)
    if loader_cls is None:
        pytest.skip("OpenpyxlLoader is not available")
    workbook = openpyxl.Workbook()
    sales = workbook.active
    sales.title = "Sales"
    sales["C3"], sales["D3"] = "Item", "Qty"
    sales["C4"], sales["D4"] = "Pen", "007"
    sales["F6"] = ""
    other = workbook.create_sheet("Sheet2")
    other["A1"] = "only"
    path = tmp_path / "book.xlsx"
    workbook.save(path)

    parsed = XLSXParser().parse(loader_cls().load(str(path)))
    assert [e["metadata"]["raw_table"] for e in parsed] == [[["Item", "Qty"], ["Pen", "007"]], [["only"]]]
    assert parsed[0]["text"] == "Sales\n\n" + _markdown([["Item", "Qty"], ["Pen", "007"]])
    assert parsed[0]["metadata"]["upper_table_caption"] == "Sales"
    assert "upper_table_caption" not in parsed[1]["metadata"]


def test_a_replaced_default_sheet_name_pattern_is_used(monkeypatch):
    table = [["a"]]
    monkeypatch.setattr(module, "DEFAULT_SHEET_NAME_PATTERN", re.compile(r"^Tab\d+$"))
    default_name, own_name = XLSXParser().parse([_element(table, "Tab1"), _element(table, "Sheet1")])
    assert "upper_table_caption" not in default_name["metadata"]
    assert own_name["metadata"]["upper_table_caption"] == "Sheet1"
    assert own_name["text"].startswith("Sheet1\n\n")
