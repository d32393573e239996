"""The delimited-text loader: separators, header rows, cell texts, bad files."""

from __future__ import annotations

import logging
import os
from unittest import mock

import pandas as pd
import pytest
import tabulate
from capped import GIB, assert_survives, run_capped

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


def pandas_reading(path, header, sep=",", encoding="utf-8"):
    """`read_csv` as the loader calls it: the frame, and whether its parser took row labels from the file (a header
    row narrower than the data rows)."""
    with pd.read_csv(path, sep=sep, encoding=encoding, header=header, engine="python", na_filter=False, dtype=str,
                     iterator=True) as reader:
        return reader.read(), bool(reader._engine.index_col)


def markdown(frame):
    """The frame's text as the loader writes it: bars escaped, cells kept as text, row labels as pandas shows them."""
    shown = frame.map(lambda v: v.replace("|", "\\|") if isinstance(v, str) else v)
    shown = shown.rename(columns=lambda v: v.replace("|", "\\|") if isinstance(v, str) else v)
    return shown.to_markdown(disable_numparse=list(range(1, frame.shape[1] + 1)) if len(frame) else False)


def pandas_answer(path, header, sep=",", encoding="utf-8"):
    """What the Part's reading gives: the labels and cells of `read_csv` with the header row, and the text of the
    frame (a cell pandas filled for a short row ""), or the error it raises. Row labels read from the file stand
    first in every row, as the table library writes them in the text, under the labels' name ("" for none)."""
    try:
        frame, row_labels = pandas_reading(path, header, sep, encoding)
    except Exception as error:
        return type(error), str(error)
    frame = frame.fillna("")
    raw = [list(frame.columns)] + frame.to_numpy().tolist()
    if row_labels:
        kind = tabulate._column_type(list(frame.index))
        shown = [tabulate._format(v, kind, "g", "") for v in frame.index]
        raw[0].insert(0, "" if frame.index.name is None else str(frame.index.name))
        for row, label in zip(raw[1:], shown):
            row.insert(0, label)
    return raw, markdown(frame)


def assert_text_shows_raw_table(raw, text, row_labels):
    """The text is the table of a loader's `raw_table` with a header row: its first row the column labels and, with
    row labels of the file's, its first column those labels under their name."""
    if row_labels:
        labels = pd.Index([row[0] for row in raw[1:]], name=raw[0][0] or None, dtype=object)
        frame = pd.DataFrame([row[1:] for row in raw[1:]], columns=raw[0][1:], index=labels)
    else:
        frame = pd.DataFrame(raw[1:], columns=raw[0])
    assert markdown(frame) == text


def loader_answer(path, header, sep=",", encoding="utf-8"):
    try:
        (element,) = PandasLoader().load(path, sep=sep, encoding=encoding, header=header)
    except Exception as error:
        return type(error), str(error)
    return element["metadata"]["raw_table"], element["text"]


LONG_LABELS = ",".join(f"a_label_long_enough_{i:04}" for i in range(3000))  # longer than a first read


@pytest.mark.parametrize(
    "content, header, labels",
    [
        ("x,x,\n1,2,3\n4,5\n", 0, ["x", "x.1", "Unnamed: 2"]),  # repeated and blank labels, renamed
        ("a,\n1,2\n", 0, ["a", "Unnamed: 1"]),
        ("x,x.1,x\n1,2,3\n", 0, ["x", "x.1", "x.2"]),
        ("a,b\n1,2,3\n", 0, ["", "a", "b"]),  # data wider than the header: its first column labels the rows
        ("a,b\n1,2\n", 0, ["a", "b"]),
        ("junk\nname,price\nx,1.50\n", 1, ["name", "price"]),
        ("a\nb\n", 5, None),  # no such row: pandas' error
        ("a,b\n", 0, ["a", "b"]),  # labels without rows
        # header rows longer than the head of the file the labels are first judged on
        (LONG_LABELS + "\n" + "1," * 2999 + "1\n", 0, None),
        (LONG_LABELS + ",a_label_long_enough_0007\n" + "1," * 3000 + "1\n", 0, None),
        ('"' + "x\n" * 40000 + '",b\n1,2\n', 0, None),  # a label with line breaks
        ("\n \na,a\n1,2\n", 0, ["a", "a.1"]),  # blank lines first
    ],
    ids=["repeated", "blank", "numbered", "row-labels", "plain", "after-a-row", "outside", "labels-only", "long",
         "long-repeated", "long-label", "after-blank-lines"],
)
def test_header_row_labels_and_answer_are_pandas(tmp_path, content, header, labels):
    path = write(tmp_path, "t.csv", content)
    expected = pandas_answer(path, header)
    assert loader_answer(path, header) == expected
    if labels is not None:
        assert expected[0][0] == labels


@pytest.mark.parametrize(
    "content, header, raw",
    [
        ("a,b\n1,2,3\n4\n", 0, [["", "a", "b"], ["1", "2", "3"], ["4", "", ""]]),
        # row labels that are pandas' own positions, told apart by the rows wider than the header row
        ("a,b\n0,x,y\n1,z,w\n", 0, [["", "a", "b"], ["0", "x", "y"], ["1", "z", "w"]]),
        ("a,b\n-0,x,y\n1,z,w\n", 0, [["", "a", "b"], ["0", "x", "y"], ["1", "z", "w"]]),
        ("a,b\n007,x,y\n1.50,z,w\n", 0, [["", "a", "b"], ["7", "x", "y"], ["1.5", "z", "w"]]),  # as pandas reads them
        ("a,b\ni\n7,2,3\n", 0, [["i", "a", "b"], ["7", "2", "3"]]),  # a row between names the row labels
        ("a,b\n1,2,3,4\n", 0, [["", "a", "b"], ["(1, 2)", "3", "4"]]),  # two columns of labels: one, as shown
        ("x,y,z\nname\nq,1\n", 1, [["", "name"], ["q", "1"]]),
    ],
    ids=["filled", "positions", "minus-zero", "numbers", "named", "two-levels", "after-a-row"],
)
def test_a_header_row_narrower_than_the_data_keeps_the_row_labels(tmp_path, content, header, raw):
    path = write(tmp_path, "t.csv", content)
    assert loader_answer(path, header) == pandas_answer(path, header)
    (element,) = PandasLoader().load(path, header=header)
    assert element["metadata"]["raw_table"] == raw
    assert_text_shows_raw_table(raw, element["text"], row_labels=True)


def bytes_read(call) -> int:
    """The bytes this process reads while `call()` runs (the kernel's count of every read call)."""
    def count():
        with open("/proc/self/io", encoding="ascii") as io:
            return int(io.readline().split()[1])

    before = count()
    call()
    return count() - before


@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="the kernel's read count is Linux's")
@pytest.mark.parametrize("labels, renamed", [("a,b", False), ("x,x", True), ("a,", True)])
def test_a_file_is_read_through_once_by_whichever_reader_reads_it(tmp_path, labels, renamed):
    # Labels that pandas renames leave the file to pandas on the head of the file: the loader's own reader does not
    # read it through first. (pandas' road counts the columns, then pandas reads the file.)
    path = write(tmp_path, "t.csv", labels + "\n" + "1,2\n" * 300_000)
    size = os.path.getsize(path)
    loader = PandasLoader()

    def load():
        return loader.load(path, sep=",", header=0)

    def load_by_pandas():
        with mock.patch.object(pd, "read_csv", wraps=pd.read_csv) as spy:
            load()
        assert spy.called

    load(), load_by_pandas()
    by_pandas = bytes_read(load_by_pandas)
    assert by_pandas > 2 * size
    if renamed:
        assert bytes_read(load) < by_pandas + size / 4
    else:
        assert bytes_read(load) < 1.25 * size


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


def test_file_past_the_size_setting_is_refused(tmp_path, caplog):
    path = write(tmp_path, "big.csv", "a,b\n" * 100)
    with mock.patch.object(pandas_loader, "MAX_FILE_SIZE", 100), caplog.at_level(logging.ERROR):
        with pytest.raises(ValueError, match="MAX_FILE_SIZE"):
            PandasLoader().load(path)
    assert "Error loading delimited text file:" in caplog.text


@pytest.mark.parametrize(
    ("content", "options", "fits"),
    [
        ("a,b,c\n1,2,3\n", {}, True),
        ("a,b,c,d\n", {}, False),
        ('"a,b,c,d",e,f\n"x\n,y",z,w\n', {}, True),  # separators and breaks inside quotes stay in their field
        ('"a""b,c""d",e,f\n', {}, True),  # a doubled quote does not close the field
        ("a;b,c,d,e;f\n", {"sep": ";"}, True),  # only the separator in use counts
        ("a|b|c|d\n", {"sep": ","}, True),
        ("a,b,c\r\nc,d\r\n", {"encoding": "utf-16"}, True),
        ("a,b,c,\n", {"encoding": "utf-16"}, False),
    ],
)
def test_rows_wider_than_the_column_setting_are_refused(tmp_path, content, options, fits):
    encoding = options.get("encoding", "utf-8")
    path = tmp_path / "w.csv"
    path.write_bytes(content.encode(encoding))
    with mock.patch.object(pandas_loader, "MAX_COLUMNS", 3):
        if fits:
            (element,) = PandasLoader().load(str(path), **options)
            assert max(len(row) for row in element["metadata"]["raw_table"]) <= 3
        else:
            with pytest.raises(ValueError, match=r"more than 3 columns, the most the loader reads \(pandas_loader"):
                PandasLoader().load(str(path), **options)


@pytest.mark.parametrize("hostile", ["columns", "fifo", "zero"])
def test_hostile_files_are_refused_before_reading(tmp_path, hostile):
    # A million columns in 13 MB, a FIFO nobody writes to, a link to an endless device.
    if hostile == "columns":
        path = tmp_path / "wide.csv"
        path.write_text(",".join(f"c{i}" for i in range(1_000_000)) + "\n" + "1," * 999_999 + "1\n")
        expected = "ValueError"
    elif hostile == "fifo":
        path = tmp_path / "pipe.csv"
        os.mkfifo(path)
        expected = "OSError"
    else:
        path = tmp_path / "zero.csv"
        path.symlink_to("/dev/zero")
        expected = "OSError"
    result = run_capped(f"""
        from vorn_tavrine.loader.csv import PandasLoader
        try:
            PandasLoader().load({str(path)!r})
        except Exception as error:
            print(type(error).__name__, error)
    """, timeout=30, memory=2 * GIB)
    assert_survives(result)
    assert result.stdout.startswith(expected)
    if hostile == "columns":
        assert "more than 16384 columns" in result.stdout and "MAX_COLUMNS" in result.stdout
    else:
        assert "is not a regular file (a FIFO, socket or device) and is not read" in result.stdout


def test_subclass_logger_name():
    class MyLoader(PandasLoader):
        pass

    assert MyLoader().logger.name.endswith("MyLoader")


def library_table(rows, header):
    """The data-frame library's own pipe table of the rows, "|" escaped, cells kept as text."""
    rows = [[cell.replace("|", "\\|") for cell in row] for row in rows]
    frame = pd.DataFrame(rows[1:], columns=rows[0]) if header else pd.DataFrame(rows)
    return frame.to_markdown(disable_numparse=list(range(1, frame.shape[1] + 1)))


def real_delimited_files():
    import glob

    import numpy

    return sorted(glob.glob(os.path.join(os.path.dirname(numpy.__file__), "**", "*.csv"), recursive=True))[::4]


@pytest.mark.parametrize("wide", [True, False])
def test_text_is_the_library_table_on_real_and_generated_files(tmp_path, wide, monkeypatch):
    import tabulate

    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", wide and tabulate.wcwidth is not None)
    generated = tmp_path / "mixed.csv"
    generated.write_text('id,name,note\n1,"Ann | B", 7 \n2,Zoë,"two\nlines"\n3,中文,\n4,tab\there,x\n007,,"a,b"\n')
    files = real_delimited_files() + [str(generated)]
    assert len(files) > 5
    for path in files:
        for header in (None, 0):
            (element,) = PandasLoader().load(path, sep=",", header=header)
            assert element["text"] == library_table(element["metadata"]["raw_table"], header is not None), path


def library_separator(sample):
    import csv

    try:
        return csv.Sniffer().sniff(sample, "\t|,;").delimiter
    except csv.Error:
        return ","


def shaped_sample(rng):
    """Rows of one width with some noise: the frequency guess decides, often between several candidates."""
    sep, width = rng.choice(",;\t|:"), rng.randint(1, 5)
    cells = ["a", "bb", "1", " x", "", rng.choice(["", ";", "|", ",", "\t"]), rng.choice(["x|y", "a;b", ""])]
    lines = []
    for _ in range(rng.randint(1, 60)):
        if rng.random() < rng.choice([0.0, 0.05, 0.2]):
            lines.append("".join(rng.choice(cells + [sep, "\n"]) for _ in range(rng.randint(0, 8))))
        else:
            lines.append(sep.join(rng.choice(cells) for _ in range(width)))
    return "\n".join(lines)


def random_sample(rng):
    pieces = ["a", "bb", "1", "2.5", " ", ",", ";", "\t", "|", ":", '"', "x y", "é", "\n", "\n\n"]
    lines = []
    for _ in range(rng.randint(0, 40)):
        if rng.random() < 0.6:  # rows of one shape, as real files have
            sep = rng.choice(",;\t|:")
            lines.append(sep.join(rng.choice(pieces[:6]) for _ in range(rng.randint(1, 6))))
        else:
            lines.append("".join(rng.choice(pieces) for _ in range(rng.randint(0, 12))))
    return "\n".join(lines)


def test_separator_detection_matches_the_library_sniffer(tmp_path):
    import random

    rng = random.Random(7)
    samples = [random_sample(rng) for _ in range(200)] + [shaped_sample(rng) for _ in range(400)]
    samples += [open(path, newline=None).read(4096) for path in real_delimited_files()]
    samples += ["", "\n\n", "a,b\nc;d\n", "a|b|c\n1|2|3\n" * 30, "a\tb;c\n" * 12 + "a\tb\n", "a;b,c\n" * 25]
    loader = PandasLoader()
    for i, sample in enumerate(samples):
        path = tmp_path / f"s{i}.txt"
        path.write_text(sample, encoding="utf-8")
        assert loader._detect_separator(str(path)) == library_separator(sample), sample


def shape(value):
    """The value's types, keys in order and texts, nested."""
    if isinstance(value, dict):
        return ("dict", [(k, shape(v)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [shape(v) for v in value])
    return (type(value).__name__, value)


@pytest.mark.parametrize("header", [None, 1])
def test_element_is_the_record_dump_and_each_result_its_own(tmp_path, header):
    from vorn_tavrine.model import Element

    class OtherElement(Element):
        pass

    path = write(tmp_path, "t.csv", 'a,b,c\nx,"y|z",x\nx,\n"two\nlines",é,x\n')
    loader = PandasLoader()
    first, second = loader.load(path, header=header), loader.load(path, header=header)
    with mock.patch.object(pandas_loader, "Element", OtherElement):
        through_records = loader.load(path, header=header)
    loaded = [result[0]["metadata"].pop("loaded_datetime") for result in (first, second, through_records)]
    assert all(isinstance(value, str) for value in loaded)
    assert shape(first) == shape(second) == shape(through_records)
    # Nothing mutable is shared between two results.
    rows = first[0]["metadata"]["raw_table"]
    rows[0][0] = "changed"
    rows.append(["more"])
    first[0]["metadata"]["extra"] = 1
    assert shape(second) == shape(through_records)


def test_table_text_limit_counts_the_widest_cell_of_each_column(tmp_path, monkeypatch):
    from vorn_tavrine.loader import loader_utils

    # Widest cells 2 and 3: each of the 4 lines is (2 + 3) + (3 + 3) + 8 + len("2") = 20 characters long.
    path = write(tmp_path, "t.csv", "ab,c\nd,efg\n")
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", 79)
    with pytest.raises(ValueError, match="more than 79 characters .*: 2 rows of 20 characters"):
        PandasLoader().load(path)
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", 80)
    assert PandasLoader().load(path)[0]["metadata"]["raw_table"] == [["ab", "c"], ["d", "efg"]]


@pytest.mark.parametrize(
    ("data", "options"),
    [
        ("ab,c\nd,efg\n", {}),
        ("ab,c\nd,efg\n", {"header": 0}),
        # The widest cells are in the rows before the header: they are not the table's.
        ("a much wider cell,x\nh1,h2\nd,efg\n", {"header": 1}),
        # Blank lines are no rows; cells count code points, not bytes; a quoted cell keeps its line break.
        ("\u00e9\u00e9\u00e9,b\n\n  \n\"two\nlines\",\u4e2d\n", {}),
        # A short row is filled with "", which is as wide as one character.
        ("a,b,c\nd\n", {}),
        # A byte-order mark before a quote leaves the file to pandas.
        ('\ufeff"ab",c\nd,efg\n', {}),
    ],
)
def test_table_text_limit_is_the_one_of_the_table_loaded(tmp_path, monkeypatch, data, options):
    from vorn_tavrine.loader import loader_utils

    path = write(tmp_path, "t.csv", data)
    rows = PandasLoader().load(path, **options)[0]["metadata"]["raw_table"]
    widths = [max(max(len(row[c]) for row in rows), 1) for c in range(len(rows[0]))]
    line = sum(w + 3 for w in widths) + 8 + len(str(len(rows)))
    size = (len(rows) + 2) * line
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", size - 1)
    with pytest.raises(ValueError, match=f": {len(rows)} rows of {line} characters"):
        PandasLoader().load(path, **options)
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", size)
    assert PandasLoader().load(path, **options)[0]["metadata"]["raw_table"] == rows
