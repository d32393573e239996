"""The python-docx table loader: matching earlier tables by counted cell texts."""

from __future__ import annotations

import docx
import pytest

from vorn_tavrine.loader.docx import PythonDOCXTableLoader


def make_doc(tmp_path, tables: list[list[list[str]]]) -> str:
    d = docx.Document()
    d.add_paragraph("intro")
    for grid in tables:
        t = d.add_table(rows=len(grid), cols=len(grid[0]))
        for r, row in enumerate(grid):
            for c, text in enumerate(row):
                t.cell(r, c).text = text
    path = tmp_path / "tables.docx"
    d.save(path)
    return str(path)


def earlier(raw_table, text="old", **extra):
    md = {"source": "x", "source_type": "other", "loaded_datetime": "2000-01-01 00:00:00", **extra}
    if raw_table is not None:
        md["raw_table"] = raw_table
    return {"text": text, "structure": "table", "metadata": md}


def test_without_earlier_elements_returns_wide_tables(tmp_path):
    path = make_doc(tmp_path, [[["a", "b"]], [["single"]], [["c", "d"]]])
    for loaded in (None, []):
        result = PythonDOCXTableLoader().load(path, loaded)
        assert [e["metadata"]["raw_table"] for e in result] == [[["a", "b"]], [["c", "d"]]]
        assert result[0]["metadata"]["source"] == "tables.docx"


@pytest.mark.parametrize(
    "table, candidate, match",
    [
        ({"a": 1, "b": 2, "c": 1}, {"a": 1, "b": 3, "c": 1}, True),
        ({"a": 1, "b": 2, "c": 1}, {"a": 1, "b": 1, "c": 1}, False),
        ({"a": 1, "b": 2, "c": 1}, {"a": 1, "b": 2, "c": 1, "d": 1}, False),
        ({"A": 1}, {"a": 1}, False),
        ({}, {}, True),
    ],
)
def test_is_table_match(table, candidate, match):
    assert PythonDOCXTableLoader()._is_table_match(table, candidate) is match


def test_content_count_strips_and_skips_blank():
    count = PythonDOCXTableLoader()._get_table_content_count([[" a ", "a", ""], ["  ", "b"]])
    assert count == {"a": 2, "b": 1}


def test_replacement(tmp_path):
    path = make_doc(tmp_path, [[["a", "b"], ["a", "c"]], [["a", "b"], ["a", "c"]]])
    loaded = [
        {"text": "para", "structure": "uncategorized", "metadata": earlier(None)["metadata"]},
        earlier([["a", "b", "c"], [" a "]], text="first", own="key"),
        earlier([["a", "b", "c", "a"]], text="second"),
        earlier([["a", "b", "c", "a"]], text="third"),
        earlier(None, text="no raw table"),
        earlier([["", " "]], text="blank"),
    ]
    result = PythonDOCXTableLoader().load(path, loaded)
    assert [e["text"] for e in result][0] == "para"
    first, second, third, bare, blank = result[1:]
    assert first["metadata"]["raw_table"] == [["a", "b"], ["a", "c"]]
    assert list(first["metadata"]) == ["source", "source_type", "loaded_datetime", "raw_table"]
    assert first["metadata"]["source_type"] == "docx" and first["text"].startswith("|")
    assert second["metadata"]["raw_table"] == [["a", "b"], ["a", "c"]]
    assert third["text"] == "third"  # both candidates are taken
    assert bare["text"] == "no raw table" and blank["text"] == "blank"
