"""The delimited-text loader: separators, header rows, cell texts, bad files."""

from __future__ import annotations

import logging
from unittest import mock

import pandas as pd
import pytest

import vorn_tavrine.loader.csv as csv_package
from vorn_tavrine.loader.csv import pandas_loader
from vorn_tavrine.loader.csv.pandas_loader import CSV_VARIANTS, PandasLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError


def write(tmp_path, name: str, data: bytes | str) -> str:
    path = tmp_path / name
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return str(path)


def test_exports_and_variants():
    assert csv_package.__all__ == ["PandasLoader"]
    assert CSV_VARIANTS == ["csv", "tsv", "psv", "ssv"]
    loader = PandasLoader()
    assert vars(loader) == {"logger": loader.logger}


@pytest.mark.parametrize(
    "name, content, expected",
    [
        ("data.tsv", "a;b\n", "\t"),
        ("data.psv", "a,b\n", "|"),
        ("data.ssv", "a,b\n", " "),
        ("data.csv", "a;b;c\n1;2;3\n4;5;6\n", ";"),
        ("data.CSV", "a|b\n1|2\n", "|"),
        ("data.csv", "one\ntwo\n", ","),
        ("data.csv", "", ","),
    ],
)
def test_detect_separator(tmp_path, name, content, expected):
    assert PandasLoader()._detect_separator(write(tmp_path, name, content)) == expected


def test_detect_separator_missing_file_falls_back(tmp_path, caplog):
    with caplog.at_level(logging.WARNING):
        assert PandasLoader()._detect_separator(str(tmp_path / "absent.csv")) == ","
    assert "Could not detect separator automatically" in caplog.text


def test_rows_without_header(tmp_path):
    path = write(tmp_path, "t.csv", "a,b\n007,\nNA,x\n")
    [element] = PandasLoader().load(path, [{"text": "earlier"}])
    assert element["structure"] == "table"
    md = element["metadata"]
    assert list(md) == ["source", "source_type", "loaded_datetime", "raw_table"]
    assert md["source"] == "t.csv" and md["source_type"] == "csv"
    assert md["raw_table"] == [["a", "b"], ["007", ""], ["NA", "x"]]
    frame = pd.read_csv(path, header=None, dtype=str, na_filter=False, engine="python")
    assert element["text"] == frame.to_markdown()


def test_header_row_keeps_its_texts(tmp_path):
    path = write(tmp_path, "t.csv", "x,x,\n1,2,3\n4,5\n")
    [element] = PandasLoader().load(path, header=0)
    assert element["metadata"]["raw_table"] == [["x", "x", ""], ["1", "2", "3"], ["4", "5", ""]]
    lines = element["text"].splitlines()
    assert lines[0].split("|")[2:5] == [" x   ", " x   ", "    "]
    assert len(lines) == 4


def test_header_row_after_leading_rows(tmp_path):
    path = write(tmp_path, "t.csv", "junk,junk\nname,price\nx,1.50\n")
    [element] = PandasLoader().load(path, header=1)
    assert element["metadata"]["raw_table"] == [["name", "price"], ["x", "1.50"]]
    assert "1.50" in element["text"]


def test_number_like_cells_keep_their_text(tmp_path):
    path = write(tmp_path, "t.csv", "1.50,007,1e3\n2.00,010,-0\n")
    [element] = PandasLoader().load(path)
    for cell in ("1.50", "007", "1e3", "2.00", "010", "-0"):
        assert f" {cell} " in element["text"]


@pytest.mark.parametrize(
    "content, options, rows",
    [
        ('a,"b, c"\n"say ""hi""",d\n', {}, [["a", "b, c"], ['say "hi"', "d"]]),
        ('a,"line one\nline two"\nb,c\n', {}, [["a", "line one\nline two"], ["b", "c"]]),
        ("\ufeffh1,h2\n1,2\n", {"header": 0}, [["h1", "h2"], ["1", "2"]]),
        ("a;b\n1;2\n", {"sep": ";"}, [["a", "b"], ["1", "2"]]),
        ("caf\xe9,x\n", {"encoding": "latin-1"}, [["caf\xe9", "x"]]),
    ],
    ids=["quotes", "embedded-newline", "bom", "given-sep", "latin-1"],
)
def test_awkward_content(tmp_path, content, options, rows):
    encoding = options.get("encoding", "utf-8")
    path = write(tmp_path, "t.csv", content.encode(encoding))
    assert PandasLoader().load(path, **options)[0]["metadata"]["raw_table"] == rows


def test_given_sep_skips_detection(tmp_path):
    path = write(tmp_path, "t.tsv", "a;b\n")
    loader = PandasLoader()
    with mock.patch.object(PandasLoader, "_detect_separator", side_effect=AssertionError):
        assert loader.load(path, sep=";")[0]["metadata"]["raw_table"] == [["a", "b"]]


@pytest.mark.parametrize(
    "original, expected",
    [(None, "t.csv"), ("", "t.csv"), ("https://example.org/t.csv", "https://example.org/t.csv")],
)
def test_original_source(tmp_path, original, expected):
    path = write(tmp_path, "t.csv", "a\n")
    md = PandasLoader().load(path, original_source=original)[0]["metadata"]
    assert md["source"] == expected


@pytest.mark.parametrize("name", ["archive.csv.gz", "dir.csv/file", "data.txt"])
def test_rejected_extensions(name):
    with pytest.raises(UnsupportedFileExtensionError, match="Pandas Loader"):
        PandasLoader().load(name)


@pytest.mark.parametrize(
    "name, content, error",
    [
        ("empty.csv", b"", pd.errors.EmptyDataError),
        ("bytes.csv", b"a,b\n\xff\xfe,\x80\n", UnicodeDecodeError),
        ("ragged.csv", b"a,b\n1,2,3\n", pd.errors.ParserError),
    ],
)
def test_reading_errors_are_logged_and_raised(tmp_path, caplog, name, content, error):
    path = write(tmp_path, name, content)
    with caplog.at_level(logging.ERROR), pytest.raises(error):
        PandasLoader().load(path, sep=",")
    assert "Error loading delimited text file:" in caplog.text


def test_missing_file(tmp_path, caplog):
    with caplog.at_level(logging.WARNING), pytest.raises(FileNotFoundError):
        PandasLoader().load(str(tmp_path / "absent.csv"))
    assert "Could not detect separator automatically" in caplog.text
    assert "Error loading delimited text file:" in caplog.text


def test_header_outside_the_file(tmp_path):
    path = write(tmp_path, "t.csv", "a\nb\n")
    with pytest.raises(ValueError, match="header row 5"):
        PandasLoader().load(path, header=5)


def test_file_past_the_size_setting_is_refused(tmp_path, caplog):
    path = write(tmp_path, "big.csv", "a,b\n" * 100)
    with mock.patch.object(pandas_loader, "MAX_FILE_SIZE", 100), caplog.at_level(logging.ERROR):
        with pytest.raises(ValueError, match="MAX_FILE_SIZE"):
            PandasLoader().load(path)
    assert "Error loading delimited text file:" in caplog.text


def test_subclass_logger_name():
    class MyLoader(PandasLoader):
        pass

    assert MyLoader().logger.name.endswith("MyLoader")
