"""The delimited-text loader's own reading of cells, against pandas' python engine.

The loader reads the cells of a file itself when it is sure of them and leaves
every other file to `pd.read_csv(..., header=None, engine="python",
na_filter=False, dtype=str)`: on real and generated files the cells must be
pandas' own (the frame equal), every file pandas refuses must be left to it,
and the loader's elements must not depend on which of the two read the file.
"""

from __future__ import annotations

import csv
import glob
import os
import random
import site
import sysconfig
from unittest import mock

import pandas as pd
import pytest
from corpus import corpus_files
from pandas.testing import assert_frame_equal

from vorn_tavrine.loader.csv import pandas_loader
from vorn_tavrine.loader.csv.pandas_loader import PandasLoader


def pandas_frame(path, sep, encoding="utf-8"):
    return pd.read_csv(path, sep=sep, encoding=encoding, header=None, engine="python", na_filter=False, dtype=str)


def read_alike(path, sep, encoding="utf-8") -> bool:
    """Whether the loader read the cells itself; when it did, they are pandas' own. A file pandas refuses is left to it."""
    cells = pandas_loader._read_cells(str(path), sep, encoding)
    try:
        frame = pandas_frame(path, sep, encoding)
    except Exception:
        assert cells is None, path
        return False
    if cells is None:
        return False
    expected = frame.fillna("")  # the loader's cell where pandas fills a short row
    assert_frame_equal(pd.DataFrame(cells, dtype=str), expected)
    assert cells == expected.to_numpy().tolist(), path
    assert all(type(cell) is str for row in cells for cell in row)
    return True


def through_pandas(call):
    """`call()` with the cells read by pandas: a wrapped `read_csv` is no longer the library's own."""
    with mock.patch.object(pd, "read_csv", wraps=pd.read_csv) as spy:
        result = call()
    assert spy.called
    return result


def outcome(call):
    try:
        return call()
    except Exception as error:
        return type(error), str(error)


def system_files():
    roots = {sysconfig.get_paths()["purelib"], *site.getsitepackages(), "/usr/share/distro-info", "/usr/local/go/src"}
    found = set()
    for root in roots:
        for pattern in ("**/*.csv", "**/*.tsv"):
            found.update(glob.glob(os.path.join(root, pattern), recursive=True))
    return sorted(f for f in found if os.path.isfile(f) and os.path.getsize(f) > 0)


CORPUS_FILES = [str(p) for p in corpus_files("csv", "*.csv") + corpus_files("csv", "*.tsv")]


@pytest.mark.parametrize("path", CORPUS_FILES + system_files(), ids=os.path.basename)
def test_real_files_read_as_pandas_reads_them(path):
    sep = PandasLoader()._detect_separator(path)
    direct = read_alike(path, sep)
    if path in CORPUS_FILES:
        assert direct, "the corpus files are all ones the loader reads itself"


@pytest.mark.parametrize("path", CORPUS_FILES, ids=os.path.basename)
def test_corpus_elements_do_not_depend_on_the_reader(path):
    loader = PandasLoader()
    for header in (None, 0):
        (direct,) = loader.load(path, header=header)
        (by_pandas,) = through_pandas(lambda: loader.load(path, header=header))
        assert direct["text"] == by_pandas["text"]
        assert direct["metadata"]["raw_table"] == by_pandas["metadata"]["raw_table"]


CELLS = ["a", "bb", "7", "007", "1.50", "NA", "", " ", "  x ", "x y", "é", "中文", "😀", "\u00a0", "\u3000", "\x00",
         "\x0b", "\x1c", "'", "a\"b", "\ufeff"]
QUOTED = ['""', '"q"', '"a,b"', '"a;b"', '"a\tb"', '"a|b"', '"a b"', '"x\ny"', '"x\r\ny"', '"x\ry"', '"say ""hi"""',
          '""""', '" "', '"\u3000"']
BROKEN = ['"open', '"a"b', '"a" ', 'x"y"']


def random_file(rng: random.Random, narrow: bool = False) -> tuple[str, str]:
    """A delimited text of one shape with the awkward things real files hold; some files have short rows, a long
    row or a malformed quote. A `narrow` file opens with a header row of fewer labels than its data rows have
    cells (pandas reads the first cells of a row as its labels)."""
    sep = rng.choice(",,,;\t| ")
    width = rng.randint(1, 5)
    shape = rng.choice(["plain"] * 6 + ["short", "long", "malformed"])
    header = [rng.choice(["id", "name", "x", "x", "", " "]) for _ in range(width)]  # repeated and blank names
    lines = [sep.join(header)] if narrow or rng.random() < 0.5 else []
    if narrow:
        width += rng.randint(1, 2)
    for _ in range(rng.randint(0, 25)):
        kind = rng.random()
        if kind < 0.08:
            lines.append("")
        elif kind < 0.14:
            lines.append(rng.choice([" ", "\t", "\u3000", '""', '" "', sep]))  # blank to pandas, or two empty cells
        else:
            n = width
            if shape in ("short", "long") and kind < 0.3:
                n = max(1, width - rng.randint(1, 2)) if shape == "short" else width + 1
            cells = [rng.choice(QUOTED) if rng.random() < 0.25 else rng.choice(CELLS) for _ in range(n)]
            if shape == "malformed" and rng.random() < 0.2:
                cells[rng.randrange(n)] = rng.choice(BROKEN)
            lines.append(sep.join(cells) + (sep if rng.random() < 0.05 else ""))
    ending = rng.choice(["\n", "\n", "\r\n", "\r"])
    text = ending.join(lines) + rng.choice(["", ending, ending * 2])
    if rng.random() < 0.06:
        text = "\ufeff" + rng.choice(["", '"']) + text
    return sep, text


def write_random(rng, path, narrow=False):
    sep, text = random_file(rng, narrow)
    encoding = rng.choice(["utf-8"] * 8 + ["utf-16", "utf-8-sig", "latin-1"])
    data = text.encode("utf-8" if encoding == "latin-1" else encoding, "surrogatepass")
    if encoding == "latin-1" or rng.random() < 0.03:
        encoding = "utf-8"
        if rng.random() < 0.5 and data:  # a byte that is not UTF-8, or one that is
            at = rng.randrange(len(data))
            data = data[:at] + bytes([rng.choice([0xFF, 0xC0, 0xED, 0xE9, 0x80])]) + data[at:]
    path.write_bytes(data)
    return sep, encoding


def test_generated_files_read_as_pandas_reads_them(tmp_path):
    rng = random.Random(20261217)
    direct = 0
    count = 1500
    for i in range(count):
        path = tmp_path / f"g{i}.csv"
        sep, encoding = write_random(rng, path)
        direct += read_alike(path, sep, encoding)
    # Both roads are taken often: the fast path on most files, pandas on the doubtful ones.
    assert count * 0.4 < direct < count * 0.9


def test_generated_elements_do_not_depend_on_the_reader(tmp_path):
    rng = random.Random(1217)
    loader = PandasLoader()
    for i in range(250):
        path = str(tmp_path / f"g{i}.csv")
        sep, encoding = write_random(rng, tmp_path / f"g{i}.csv")
        options = {"encoding": encoding, "header": rng.choice([None, None, 0, 1])}
        if rng.random() < 0.7:
            options["sep"] = sep  # else detected, as the loader does
        direct = outcome(lambda: loader.load(path, **options))
        by_pandas = outcome(lambda: through_pandas(lambda: loader.load(path, **options)))
        if isinstance(direct, list):
            assert direct[0]["text"] == by_pandas[0]["text"], path
            assert direct[0]["metadata"]["raw_table"] == by_pandas[0]["metadata"]["raw_table"], path
        else:
            assert direct == by_pandas, path


def test_generated_files_with_header_rows_give_pandas_labels_and_answer(tmp_path):
    # With a header row the result is pandas' own reading with that header (`read_csv(header=h)`): its labels
    # (repeated and blank ones renamed), its cells, its row labels when the data is wider (kept as the first column
    # of `raw_table`, as the text shows them), or its error.
    from test_pandas_loader import assert_text_shows_raw_table, loader_answer, pandas_answer, pandas_reading

    rng = random.Random(49)
    with_row_labels = 0
    for i in range(400):
        path = tmp_path / f"h{i}.csv"
        sep, encoding = write_random(rng, path, narrow=rng.random() < 0.3)
        header = rng.choice([0, 0, 0, 1, 2])
        expected = pandas_answer(str(path), header, sep, encoding)
        assert loader_answer(str(path), header, sep, encoding) == expected, (path, header)
        if isinstance(expected[0], list):
            row_labels = pandas_reading(str(path), header, sep, encoding)[1]
            assert_text_shows_raw_table(*expected, row_labels)
            with_row_labels += row_labels
    assert with_row_labels > 40


def test_short_cells_met_again_read_as_pandas_reads_them(tmp_path):
    # Short fields repeat (and are shared between cells): values of one to seventeen bytes, far more of them than
    # the reader keeps at once, ASCII and beyond, quoted, with doubled quotes, among longer ones.
    rng = random.Random(11)
    values = [str(i) for i in range(12000)] + ["é", "éé", "中", "中文中", "abcdefg", "abcdefgh", "abcdefghi", "a" * 8]
    values += ["10/29/2014", "a" * 15, "a" * 16, "a" * 17, "é" * 8, "abcdefgh" + "é" * 4]
    values += ['"q""t"', '"12"', '"a,b"', '""', "x" * 40]
    lines = [",".join(rng.choice(values) for _ in range(6)) for _ in range(5000)]
    path = tmp_path / "repeats.csv"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    assert read_alike(path, ",")
    cells = pandas_loader._read_cells(str(path), ",")
    assert cells[0] is not cells[1] and len({id(cell) for row in cells for cell in row}) < 6 * 5000


@pytest.mark.parametrize(
    "content, options, direct",
    [
        ("a,b\n1,2\n", {}, True),
        ("a,b,c\n1\n\n \n2,3\n", {}, True),  # short rows are filled; a blank line is left out
        ('a,"b\r\nc"\r\n"",x\r\n', {}, True),  # a break inside quotes stays in the cell
        ("a,b\r\r\n1,2", {}, True),
        ("a;b\n", {"encoding": "latin-1", "sep": ";"}, True),
        ("a,b\n", {"encoding": "utf-16"}, True),
        ("a,b\n1,2,3\n", {}, False),  # a row wider than the first: pandas' error
        ("", {}, False),  # nothing to read: pandas' error
        ("\n \n\t\n", {}, False),  # blank lines only
        ("\ufeffa,b\n", {}, True),  # a byte-order mark, which pandas takes off
        ('\ufeff"a",b\n', {}, False),  # and the quotes after it its own way
        ("\n\ufeffa,b\n", {}, False),  # not on the first line
        ('a,"b\n', {}, False),  # a quote left open
        ('"a"b,c\n', {}, False),  # text after a closing quote
        (b"a,\xff\n", {}, False),  # not UTF-8
        ("a;;b\n", {"sep": ";;"}, False),  # two characters: a pattern to pandas
        ('a"b\n', {"sep": '"'}, False),
        ("a,b\n", {"sep": "é"}, False),
    ],
)
def test_which_files_are_left_to_pandas(tmp_path, content, options, direct):
    path = tmp_path / "t.csv"
    path.write_bytes(content if isinstance(content, bytes) else content.encode(options.get("encoding", "utf-8")))
    sep, encoding = options.get("sep", ","), options.get("encoding", "utf-8")
    assert (pandas_loader._read_cells(str(path), sep, encoding) is not None) == direct
    assert read_alike(path, sep, encoding) == direct


def test_limits_leave_the_file_to_pandas(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("abcdef,x\n1,2\n")
    assert pandas_loader._read_cells(str(path), ",") is not None
    old = csv.field_size_limit(5)
    try:
        assert pandas_loader._read_cells(str(path), ",") is None  # the csv reader's field limit
    finally:
        csv.field_size_limit(old)
    with mock.patch.object(pandas_loader, "MAX_COLUMNS", 1):
        assert pandas_loader._read_cells(str(path), ",") is None  # the loader refuses it before pandas


def test_a_patched_reader_is_called(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("a,b\n")
    with mock.patch("csv.reader", wraps=csv.reader):
        assert pandas_loader._read_cells(str(path), ",") is None
    with mock.patch.object(pandas_loader, "open", wraps=open) as opened:
        PandasLoader().load(str(path))
    assert opened.call_count == 2  # the separator sniff and the column count still read through it
    with mock.patch("pandas.read_csv", return_value=pd.DataFrame([["from", "host"]])):
        assert PandasLoader().load(str(path))[0]["metadata"]["raw_table"] == [["from", "host"]]
    assert pandas_loader._read_cells(str(path), ",") == [["a", "b"]]
