"""XLSX loader: one table element per worksheet (fixtures written with openpyxl)."""

from __future__ import annotations

import datetime as dt
import logging
import tracemalloc

import openpyxl
import pandas as pd
import pytest
from openpyxl.cell.cell import MergedCell
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Font

from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.xlsx import OpenpyxlLoader
from markdown_text import markdown as reference_markdown


def save(wb, tmp_path, name="book.xlsx") -> str:
    path = tmp_path / name
    wb.save(path)
    return str(path)


def markdown(rows) -> str:
    return reference_markdown(rows)


def test_contract():
    loader = OpenpyxlLoader()
    assert isinstance(loader, BaseLoader)
    assert vars(loader) == {}
    assert OpenpyxlLoader.load.__name__ == "load"


def test_sheets_positions_and_metadata(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.active["A1"] = "x"
    archive = wb.create_sheet("Archive")
    archive.sheet_state = "hidden"
    archive["A1"] = "old"
    wb.create_sheet("Summary")["B1"] = "total"
    path = save(wb, tmp_path)
    elements = OpenpyxlLoader().load(path, loaded_elements=[{"text": "earlier"}], original_source="")
    assert [(e["metadata"]["sheet_name"], e["metadata"]["page_number"]) for e in elements] == [
        ("Data", 1), ("Archive", 2), ("Summary", 3)]
    assert all(e["structure"] == "table" for e in elements)
    assert list(elements[0]["metadata"]) == [
        "source", "source_type", "loaded_datetime", "sheet_name", "raw_table", "page_number"]
    assert {e["metadata"]["source"] for e in elements} == {"book.xlsx"}
    assert {e["metadata"]["source_type"] for e in elements} == {"xlsx"}
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1
    assert elements[2]["metadata"]["raw_table"] == [["", "total"]]
    assert elements[2]["text"] == markdown([["", "total"]])
    named = OpenpyxlLoader().load(path, original_source="report.xlsx")
    assert named[0]["metadata"]["source"] == "report.xlsx"
    assert OpenpyxlLoader().load(path, original_source=None)[0]["metadata"]["source"] == "book.xlsx"


def test_grid_shapes(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["C3"] = "v"
    merged = wb.create_sheet("Merged")
    merged["B2"] = "X"
    merged.merge_cells("B2:D3")
    wb.create_sheet("Empty")
    elements = OpenpyxlLoader().load(save(wb, tmp_path))
    assert elements[0]["metadata"]["raw_table"] == [["", "", ""], ["", "", ""], ["", "", "v"]]
    assert elements[1]["metadata"]["raw_table"] == [
        ["", "", "", ""], ["", "X", "X", "X"], ["", "X", "X", "X"]]
    assert elements[2]["metadata"]["raw_table"] == []
    assert elements[2]["text"] == markdown([])


def test_value_texts(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    values = [
        ("A1", 0.25, "0%"), ("A2", dt.datetime(2024, 1, 15), "yyyy-mm-dd"),
        ("A3", dt.datetime(2024, 1, 15, 10, 30, 0, 250000), "yyyy-mm-dd hh:mm:ss.000"),
        ("A4", dt.time(12, 0), "hh:mm:ss"), ("A5", dt.timedelta(days=1, hours=2, minutes=30), "[h]:mm:ss"),
        ("A6", True, None), ("A7", 5, None), ("A8", 1234.5, "#,##0.00"), ("A9", 1e-05, None),
        ("A10", 1.5e16, None), ("A11", -3, None), ("A12", "007", None), ("A13", "line\nbreak", None),
        ("A14", "=1+1", None), ("A15", "#N/A", None), ("A16", "1234567.891", None),
    ]
    for coordinate, value, number_format in values:
        ws[coordinate] = value
        if number_format:
            ws[coordinate].number_format = number_format
    [element] = OpenpyxlLoader().load(save(wb, tmp_path))
    texts = [row[0] for row in element["metadata"]["raw_table"]]
    assert texts == [
        "0.25", "2024-01-15 00:00:00", "2024-01-15 10:30:00.250000", "12:00:00", "1 day, 2:30:00", "True", "5",
        "1234.5", "1e-05", "1.5e+16", "-3", "007", "line\nbreak", "", "#N/A", "1234567.891"]
    lines = element["text"].splitlines()
    assert "| 11 | 007" in element["text"] and any(line.startswith("| 15 | 1234567.891") for line in lines)


def test_chart_sheet_is_skipped_with_a_warning(tmp_path, caplog):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Numbers"
    for i in range(1, 4):
        ws.append([i])
    chart_sheet = wb.create_chartsheet("Chart")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=3))
    chart_sheet.add_chart(chart)
    wb.create_sheet("After")["A1"] = "a"
    caplog.set_level(logging.WARNING)
    elements = OpenpyxlLoader().load(save(wb, tmp_path))
    assert [(e["metadata"]["sheet_name"], e["metadata"]["page_number"]) for e in elements] == [
        ("Numbers", 1), ("After", 3)]
    assert [r.getMessage() for r in caplog.records] == [
        "Skipping chart sheet 'Chart': it holds a chart and no cells."]


def test_far_formatted_cell_does_not_grow_the_grid(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "a"
    ws["B2"] = "b"
    ws["XFD1048576"].font = Font(bold=True)  # formatted, no value
    ws["E1"].font = Font(bold=True)
    path = save(wb, tmp_path)
    tracemalloc.start()
    try:
        [element] = OpenpyxlLoader().load(path)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert element["metadata"]["raw_table"] == [["a", ""], ["", "b"]]
    assert peak < 50_000_000


@pytest.mark.parametrize(("merge", "anchor_value", "grid"), [
    ("B3:C4", "m", [["a", "", ""], ["", "", ""], ["", "m", "m"], ["", "m", "m"]]),
    ("B3:C4", None, [["a"]]),  # a range without a value does not widen the grid
    ("A5:XFD5", None, [["a"]]),  # a whole row merged, empty
    ("A2:B2", "m", [["a", ""], ["m", "m"]]),
])
def test_a_merged_range_widens_the_grid_only_with_a_value(merge, anchor_value, grid, tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "a"
    ws.merge_cells(merge)
    ws[merge.split(":")[0]] = anchor_value
    [element] = OpenpyxlLoader().load(save(wb, tmp_path))
    assert element["metadata"]["raw_table"] == grid


def _reference_grid(ws):
    """The grid through openpyxl's public API, cell by cell."""
    rows = cols = 0
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is not None:
                rows, cols = max(rows, cell.row), max(cols, cell.column)
    for r in ws.merged_cells.ranges:
        if r.start_cell.value is not None:
            rows, cols = max(rows, r.max_row), max(cols, r.max_col)
    grid = []
    for row in ws.iter_rows(min_row=1, max_row=rows, min_col=1, max_col=cols) if rows else []:
        texts = []
        for cell in row:
            value = cell.value
            if isinstance(cell, MergedCell):
                anchor = next((r.start_cell.coordinate for r in ws.merged_cells.ranges if cell.coordinate in r), None)
                value = ws[anchor].value if anchor else None
            texts.append("" if value is None else str(value))
        grid.append(texts)
    return grid


def test_grid_matches_the_library_cell_by_cell(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 30):
        for c in range(1, 12):
            if (r * c) % 3:
                ws.cell(r, c, value=[r * c, f"t{r}", r / 7, r % 2 == 0][(r + c) % 4])
    ws.merge_cells("B2:D5")
    ws.merge_cells("H10:K10")
    ws.merge_cells("A20:A29")
    ws.cell(35, 2).font = Font(italic=True)
    path = save(wb, tmp_path)
    [element] = OpenpyxlLoader().load(path)
    reloaded = openpyxl.load_workbook(path, data_only=True).active
    assert element["metadata"]["raw_table"] == _reference_grid(reloaded)


def test_internal_steps(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["B2"] = "X"
    ws.merge_cells("B2:C3")
    path = save(wb, tmp_path)
    sheet = openpyxl.load_workbook(path, data_only=True).active
    loader = OpenpyxlLoader()
    assert loader._get_parent_of_merged_cell(sheet["C3"]) == "B2"
    assert loader._get_parent_of_merged_cell(sheet["A1"]) is None
    assert loader._get_cell_value(sheet["C3"]) == "X"
    assert loader._get_cell_value(sheet["A1"]) is None

    class Shouting(OpenpyxlLoader):
        def _get_cell_value(self, cell):
            value = super()._get_cell_value(cell)
            return value.upper() + "!" if isinstance(value, str) else value

    ws["A1"] = "y"
    [element] = Shouting().load(save(wb, tmp_path, "b2.xlsx"))
    assert element["metadata"]["raw_table"] == [["Y!", "", ""], ["", "X!", "X!"], ["", "X!", "X!"]]

    class Recording(OpenpyxlLoader):  # sees every grid cell, row by row, empty ones included
        def __init__(self):
            self.seen = []

        def _get_cell_value(self, cell):
            self.seen.append(cell.coordinate)
            value = super()._get_cell_value(cell)
            return "-" if value is None else value

    recording = Recording()
    [element] = recording.load(save(wb, tmp_path, "b3.xlsx"))
    assert recording.seen == ["A1", "B1", "C1", "A2", "B2", "C2", "A3", "B3", "C3"]
    assert element["metadata"]["raw_table"] == [["y", "-", "-"], ["-", "X", "X"], ["-", "X", "X"]]

    class Unmerging(OpenpyxlLoader):  # the anchor lookup is a step of its own
        def _get_parent_of_merged_cell(self, cell):
            return None

    [element] = Unmerging().load(save(wb, tmp_path, "b4.xlsx"))
    assert element["metadata"]["raw_table"] == [["y", "", ""], ["", "X", ""], ["", "", ""]]


def test_extension_check(tmp_path):
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    assert OpenpyxlLoader().load(save(wb, tmp_path, "book.XLSX"))[0]["metadata"]["raw_table"] == [["1"]]
    for source, ext in (("book.xlsm", "xlsm"), (str(tmp_path / "book.xlsm"), "xlsm"), ("book", "book")):
        with pytest.raises(UnsupportedFileExtensionError) as info:
            OpenpyxlLoader().load(source)
        assert info.value.message == f"File extension '{ext}' is not supported for 'Openpyxl Loader'"


@pytest.mark.parametrize("kind", ["corrupt", "directory", "missing"])
def test_bad_input_fails_with_the_reader_error(tmp_path, kind):
    path = tmp_path / "bad.xlsx"
    if kind == "corrupt":
        path.write_bytes(b"PK\x03\x04 broken archive")
    elif kind == "directory":
        path.mkdir()
    before = sorted(p.name for p in tmp_path.iterdir())
    with pytest.raises(Exception) as info:
        OpenpyxlLoader().load(str(path))
    assert not isinstance(info.value, UnsupportedFileExtensionError)
    assert sorted(p.name for p in tmp_path.iterdir()) == before
