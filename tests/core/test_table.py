"""The shared Markdown table rendering: the library's pipe table, "|" escaped, padding bounded."""

from __future__ import annotations

import hashlib
import random
from pathlib import Path

import pandas as pd
import pytest

from vorn_tavrine.chunker.table.table_chunker import TableChunker
from vorn_tavrine.model.element import Element
from vorn_tavrine.parser.document.xlsx_parser import XLSXParser

META = {"source": "t.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-05-01 10:00:00"}


def escaped(value):
    return value.replace("|", "\\|") if isinstance(value, str) else value


def library_rendering(rows, header, index):
    rows = [[escaped(c) for c in row] for row in rows]
    frame = pd.DataFrame(rows[1:], columns=rows[0]) if header else pd.DataFrame(rows)
    first = 1 if index else 0
    numparse = [first + i for i in range(frame.shape[1])] if len(frame) else False  # no rows: nothing to parse
    return frame.to_markdown(index=index, disable_numparse=numparse)


def rendering(rows, header, index):
    table = Element.from_dict({"text": "", "structure": "table", "metadata": dict(META, raw_table=rows)})
    return TableChunker()._convert_table_to_expected_format(table, header, index).text


PIECES = ["a", "b c", " lead", "trail ", "\t", "|", "a|b", "é", "中文", "1", "007", "True", "", " ", "x\ny",
          "\n", "line\n\nbreak", "\\", "-", ":", "nan", "None", "   spaced   "]


def random_rows(rng, width, height, pieces):
    return [["".join(rng.choice(pieces) for _ in range(rng.randint(0, 3))) for _ in range(width)]
            for _ in range(height)]


@pytest.mark.parametrize("terminal_widths", [True, False])
@pytest.mark.parametrize("seed", range(40))
def test_rendering_matches_the_library_on_escaped_cells(seed, terminal_widths, monkeypatch):
    import tabulate

    if terminal_widths and tabulate.wcwidth is None:
        pytest.skip("the optional width library is not installed")
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", terminal_widths)
    rng = random.Random(seed)
    pieces = PIECES if seed % 3 else [p for p in PIECES if "\n" not in p]  # single-line tables too
    if seed % 2:  # printable ASCII only: rendered directly under terminal widths too
        pieces = [p for p in pieces if p.isascii() and "\t" not in p]
    rows = random_rows(rng, rng.randint(1, 5), rng.randint(2, 7), pieces)
    for header in (False, True):
        for index in (True, False):
            expected = library_rendering(rows, header, index)
            # The chunker's text is the rendering stripped at both ends.
            assert rendering(rows, header, index) == expected.strip(), (rows, header, index)


@pytest.mark.parametrize(
    "rows",
    [
        [["a", 1], ["b", None]],                 # numbers and missing values
        [[1.5, float("nan")], [True, "x|y"]],
        [["a|b", b"bytes"], ["c", 2]],
        [["\x1b[31mred\x1b[0m", "x"]],           # terminal escape codes
        [["a\rb", "c"]],
    ],
)
def test_other_tables_go_through_the_library_with_bars_escaped(rows):
    frame = pd.DataFrame([[escaped(c) for c in row] for row in rows])
    expected = frame.to_markdown(disable_numparse=list(range(1, frame.shape[1] + 1)))
    table = Element.from_dict({"text": "", "structure": "table", "metadata": dict(META, raw_table=rows)})
    assert TableChunker()._convert_table_to_expected_format(table, False, True).text == expected.strip()


def test_a_bar_in_a_cell_no_longer_splits_it():
    text = rendering([["Plan", "A|B"], ["x | y", "z"]], True, False)
    lines = text.splitlines()
    assert lines[0] == "| Plan   | A\\|B   |"
    assert lines[2] == "| x \\| y | z      |"
    assert all(line.replace("\\|", "").count("|") == 3 for line in lines)
    # Every table of the library goes through the one helper: the spreadsheet parser's too.
    parsed = XLSXParser().parse([{"text": "", "structure": "table",
                                  "metadata": dict(META, raw_table=[["a|b", "c"], ["d", "e"]])}])
    assert "a\\|b" in parsed[0]["text"]


def test_one_huge_cell_does_not_pad_every_line():
    from capped import assert_survives, run_capped

    result = run_capped("""
        from vorn_tavrine.chunker.table import TableChunker
        from vorn_tavrine.model.element import Element
        big = "x" * (1 << 20)
        rows = [["head", "note"]] + [[str(i), ""] for i in range(3000)] + [["last", big]]
        table = Element.from_dict({"text": "", "structure": "table", "metadata": {
            "source": "t.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-01-01", "raw_table": rows}})
        text = TableChunker()._convert_table_to_expected_format(table, True, True).text
        assert len(text) < 2 * len(big) + 200_000, len(text)  # padded: 3,000 lines of 1 MiB
        lines = text.split("\\n")
        assert len(lines) == 3003
        assert lines[0].startswith("|") and lines[0].endswith("|")
        assert lines[-1] == f"| 3000 | last | {big} |"
        assert lines[2] == "| 0 | 0 |  |"
        print("ok")
    """, timeout=60)
    assert_survives(result)
    assert result.returncode == 0 and result.stdout.strip() == "ok", result.stderr[-2000:]
    # Smaller tables keep the library's padded layout.
    small = [["head", "note"]] + [[str(i), ""] for i in range(30)] + [["last", "x" * 300]]
    assert rendering(small, True, True) == library_rendering(small, True, True)

def test_table_chunker_on_a_table_of_two_thousand_squared_cells():
    from capped import assert_survives, run_capped

    result = run_capped("""
        from vorn_tavrine.chunker.table import TableChunker
        rows = [[f"r{r}c{c}" for c in range(2000)] for r in range(2000)]
        element = {"text": "", "structure": "table", "metadata": {
            "source": "t.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-01-01", "raw_table": rows}}
        chunks = TableChunker().chunk([element])
        assert all(c["text"].split("\\n", 2)[1].startswith("|-----:|:-----") for c in chunks)
        assert len(chunks) == 1999  # one data row each: the header is no chunk of its own
        print(len(chunks))
    """, timeout=60)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]


# Text the width library measures in every way it knows: combining marks, wide
# and half-width letters, emoji with joiners, skin tones, flags and variation
# selectors, zero-width and joiner characters, Indic conjuncts, control
# characters (-1 columns), line breaks ("\\r\\n" is one break or two), bars, numbers and words the number
# parser would take, blanks.
UNICODE_PIECES = [
    "e\u0301", "\u0301", "\u0308a", "中文", "漢", "ｶﾅ", "한국어", "😀", "👨\u200d👩\u200d👧", "🇫🇷", "🇫", "👍🏽",
    "❤\ufe0f", "☺\ufe0e", "⌚\ufe0e", "\u200b", "\u200d", "x\u200d", "\u2060", "\ufeff", "क्ष", "क्", "का", "ந்த",
    "\x00", "\x07", "\x7f", "\x9b", "\xa0", "\t", "\n", "x\ny", "\r", "\r\n", "a\r\nb", "中\r\n", "x\r", "|", "a|b", "\\|", "007", "1e5", "-3.5", "1,000",
    "nan", "True", "", " ", "plain", "é", "ß", "Ω", "ÿ", "\u3000", "〜",
]


def random_unicode_rows(rng, width, height, multiline, missing):
    pieces = UNICODE_PIECES if multiline else [p for p in UNICODE_PIECES if "\n" not in p]

    def cell():
        if missing and rng.random() < 0.1:
            return float("nan")  # a missing value: the library renders such tables
        parts = [rng.choice(pieces) for _ in range(rng.randint(0, 3))]
        if rng.random() < 0.2:  # any code point of the planes in use
            parts.append(chr(rng.choice([rng.randint(0x20, 0x2FFF), rng.randint(0x3000, 0xFFFD),
                                         rng.randint(0x1F000, 0x1FAFF)])))
        return "".join(parts)

    return [[cell() for _ in range(width)] for _ in range(height)]


@pytest.mark.parametrize("terminal_widths", [True, False])
@pytest.mark.parametrize("seed", range(60))
def test_rendering_matches_the_library_on_random_unicode_tables(seed, terminal_widths, monkeypatch):
    import tabulate

    if terminal_widths and tabulate.wcwidth is None:
        pytest.skip("the optional width library is not installed")
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", terminal_widths)
    rng = random.Random(1000 + seed)
    rows = random_unicode_rows(rng, rng.randint(1, 5), rng.randint(2, 8), multiline=seed % 3 != 0,
                              missing=seed % 10 == 0)
    for header in (False, True):
        for index in (True, False):
            expected = library_rendering(rows, header, index)
            assert rendering(rows, header, index) == expected.strip(), (rows, header, index)


@pytest.mark.parametrize("terminal_widths", [True, False])
@pytest.mark.parametrize("seed", range(30))
def test_rendering_matches_the_library_where_cells_repeat_down_the_columns(seed, terminal_widths, monkeypatch):
    # The delimited-text reader shares the str of a repeated short value: the same objects run down the
    # columns, and one held by the first row only is counted among that row's (the labels when there is a header).
    import tabulate

    if terminal_widths and tabulate.wcwidth is None:
        pytest.skip("the optional width library is not installed")
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", terminal_widths)
    rng = random.Random(2000 + seed)
    width, height = rng.randint(1, 5), rng.randint(2, 9)
    shared = [_fresh(rng.choice(UNICODE_PIECES if seed % 2 else PIECES)) for _ in range(3)]
    rows = [[rng.choice(shared) if rng.random() < 0.7 else _fresh(rng.choice(PIECES)) for _ in range(width)]
            for _ in range(height)]
    if seed % 3 == 0:  # the first row's cells again right below it, the rest plain
        rows[1] = list(rows[0])
        rows[2:] = [[_fresh("plain") for _ in range(width)] for _ in rows[2:]]
    for header in (False, True):
        for index in (True, False):
            expected = library_rendering(rows, header, index)
            assert rendering(rows, header, index) == expected.strip(), (rows, header, index)


CORPUS_CSV = Path(__file__).resolve().parents[3].parent / "shared" / "corpus" / "csv"
if not CORPUS_CSV.is_dir():
    CORPUS_CSV = Path("/work/shared/corpus/csv")
CORPUS_FILES = sorted(CORPUS_CSV.glob("*.[ct]sv")) if CORPUS_CSV.is_dir() else []


def through_the_library(fn):
    """`fn()` with the table library's function wrapped, so that the library renders every table."""
    import tabulate

    original = tabulate.tabulate

    def wrapped(*args, **kwargs):
        return original(*args, **kwargs)

    tabulate.tabulate = wrapped
    try:
        return fn()
    finally:
        tabulate.tabulate = original


@pytest.mark.skipif(not CORPUS_FILES, reason="the shared corpus is not here")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda p: p.name)
def test_real_delimited_files_render_as_the_library_renders_them(path):
    from vorn_tavrine.loader.csv import PandasLoader

    loaded = PandasLoader().load(str(path))
    assert loaded[0]["text"] == through_the_library(lambda: PandasLoader().load(str(path)))[0]["text"]
    if path.stat().st_size < 1_000_000:  # the chunks too, where the library's rendering of every chunk is quick
        chunks = TableChunker().chunk(loaded)
        assert chunks == through_the_library(lambda: TableChunker().chunk(loaded))


# ------------------------------------------------- renderings reused --
#
# The loader, the spreadsheet parser and the chunker render the same grid in
# turn; a rendering is reused only for the very same cells in the same shape
# under the same options and width setting. Every change between two
# renderings must give the rendering of the changed table.


def _fresh(text):
    return "".join(list(text))  # an equal cell that is another object


def _replace_cell(rows):
    rows[1][1] = "changed"


def _equal_cell(rows):
    rows[1][1] = _fresh(rows[1][1])


def _widen_row(rows):
    for row in rows:
        row.append("more")


def _drop_row(rows):
    del rows[-1]


def _add_row(rows):
    rows.append([_fresh("new") for _ in rows[0]])


def _swap_rows(rows):
    rows[1], rows[2] = rows[2], rows[1]


def _rows_as_tuples(rows):
    rows[:] = [tuple(row) for row in rows]


def _cell_to_number(rows):
    rows[1][0] = 7


CHANGES = [_replace_cell, _equal_cell, _widen_row, _drop_row, _add_row, _swap_rows, _rows_as_tuples, _cell_to_number]


@pytest.mark.parametrize("change", CHANGES, ids=lambda f: f.__name__.strip("_"))
@pytest.mark.parametrize("cells", [["alpha", "b|c", "x\ny"], ["中文", "😀 e\u0301", "ｶﾅ"]], ids=["ascii", "wide"])
def test_a_table_changed_between_two_renderings_is_rendered_anew(change, cells):
    rows = [[_fresh(c) + str(r) for c in cells] for r in range(4)]
    for header in (False, True):
        for index in (True, False):
            assert rendering(rows, header, index) == library_rendering(rows, header, index).strip()
    change(rows)
    for header in (False, True):
        for index in (True, False):
            assert rendering(rows, header, index) == library_rendering(rows, header, index).strip(), (header, index)


# The rendering with the first row as labels is made from the kept rendering
# of the same rows without one: the rows after the first are copied, or
# padded anew where the labels change a column's width. Each case renders the
# table without labels first, as the loader and the chunker do.
def _numbered(cells, count):
    return [[f"{c}{r}" for c in cells] for r in range(count)]


HEADED_TABLES = {
    "same widths": [["a", "bb"], ["xxx", "yyyy"], ["z", "w"]],
    "labels wider": [["a long label", "another label"], ["1", "2"], ["3", "4"]],
    "labels narrower": [["a", "b"], ["a wide first row", "x"], ["y", "zz"]],
    "first row widest": [["id", "name"], ["a very long first data row", "x"], ["b", "y"]],
    "positions one digit shorter": [["label", "x"]] + _numbered(["v", "w"], 100),
    "positions one digit shorter, labels as wide": _numbered(["cell ", "x"], 101),
    "line breaks below": [["a", "b"], ["one\ntwo", "x"], ["three", "four\nfive\nsix"], ["", ""]],
    "line breaks in the labels": [["a\nlabel", "b"], ["one\ntwo", "x"], ["y", "z"]],
    "line breaks only in the labels": [["a\nlabel", "b"], ["one", "x"], ["y", "z"]],
    "carriage returns": [["a", "b"], ["one\r\ntwo", "x\ry"], ["z", "w"]],
    "wide text below, labels wider": [["a long label", "b"], ["中文", "😀"], ["ｶﾅ", "e\u0301"]],
    "wide text below, same widths": [["a", "b"], ["中文中文", "😀😀"], ["ｶﾅ", "x"]],
    "wide text below, first row widest": [["ab", "c"], ["a very wide first row", "x"], ["中文", "😀"], ["ｶﾅ", "y"]],
    "wide text with line breaks below, labels wider": [["a long label", "b"], ["中\r\n文字", "x\n😀"], ["é\nß", "z"]],
    "wide labels": [["中文", "😀"], ["abcdef", "x"], ["y", "z"]],
    "bars and blanks": [[" a|b ", "c"], ["|", " x "], ["y|", "z"]],
    "joiners below": [["a", "b"], ["👨\u200d👩\u200d👧", "x"], ["y", "z"]],
    "control characters below": [["a", "b"], ["x\x07y", "\t"], ["y", "z"]],
    "empty rows": [["a", "b"], ["", ""], ["", ""], ["c", ""]],
    "two rows": [["label", "x"], ["cell", "y"]],
}


@pytest.mark.parametrize("terminal_widths", [True, False])
@pytest.mark.parametrize("name", list(HEADED_TABLES))
def test_labels_from_the_first_row_after_a_rendering_without_them(name, terminal_widths, monkeypatch):
    import tabulate

    if terminal_widths and tabulate.wcwidth is None:
        pytest.skip("the optional width library is not installed")
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", terminal_widths)
    for index in (True, False):
        rows = [[_fresh(c) for c in row] for row in HEADED_TABLES[name]]
        assert rendering(rows, False, index) == library_rendering(rows, False, index).strip()
        assert rendering(rows, True, index) == library_rendering(rows, True, index).strip(), index
        # A changed first row is rendered anew.
        rows[0][-1] = _fresh(rows[0][-1] + " changed")
        assert rendering(rows, True, index) == library_rendering(rows, True, index).strip(), index


@pytest.mark.skipif(not CORPUS_FILES, reason="the shared corpus is not here")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda p: p.name)
def test_labels_from_the_first_row_of_real_files_as_when_rendered_in_full(path):
    from vorn_tavrine.loader.csv import pandas_loader

    cells = pandas_loader._read_cells(str(path), "\t" if path.suffix == ".tsv" else ",")
    for index in (True, False):
        # Cells no rendering has seen: the labelled table is rendered in full.
        in_full = rendering([[_fresh(c) for c in row] for row in cells], True, index)
        rows = [[_fresh(c) for c in row] for row in cells]
        rendering(rows, False, index)
        assert rendering(rows, True, index) == in_full, index


def test_the_same_cells_under_another_width_setting_are_rendered_anew(monkeypatch):
    import tabulate

    if tabulate.wcwidth is None:
        pytest.skip("the optional width library is not installed")
    rows = [["中文字", "x"], ["a", "😀😀"], ["ｶﾅ", "b"]]
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", True)
    terminal = rendering(rows, False, True)
    assert terminal == library_rendering(rows, False, True).strip()
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", False)
    lengths = rendering(rows, False, True)
    assert lengths == library_rendering(rows, False, True).strip() and lengths != terminal
    # Another width function in the library's place measures the same cells anew.
    monkeypatch.setattr(tabulate, "WIDE_CHARS_MODE", True)
    monkeypatch.setattr(tabulate.wcwidth, "wcswidth", lambda text: 2 * len(text))
    doubled = rendering(rows, False, True)
    assert doubled == library_rendering(rows, False, True).strip() and doubled != terminal


def test_the_road_renders_what_a_caller_changed_between_the_stages(tmp_path):
    import openpyxl

    from vorn_tavrine.loader.xlsx import OpenpyxlLoader

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Stock"
    for r in range(30):
        ws.append([f"item {r}", f"{r * 3}", "note" if r % 2 else "é"])
    path = tmp_path / "book.xlsx"
    wb.save(path)

    loaded = OpenpyxlLoader().load(str(path))
    rows = loaded[0]["metadata"]["raw_table"]
    assert loaded[0]["text"] == library_rendering(rows, False, True)
    unchanged = XLSXParser().parse(loaded)
    assert unchanged[0]["text"] == "Stock\n\n" + loaded[0]["text"]

    rows[3][1] = "edited after loading"
    parsed = XLSXParser().parse(loaded)
    assert parsed[0]["text"] == "Stock\n\n" + library_rendering(rows, False, True)
    assert "edited after loading" in parsed[0]["text"]

    parsed[0]["metadata"]["raw_table"][5][0] = "edited after parsing"
    [chunk] = TableChunker().chunk(parsed)
    expected = library_rendering(parsed[0]["metadata"]["raw_table"], False, True)
    assert chunk["text"] == "Stock\n\n" + expected
    assert chunk["metadata"]["file_id"] == hashlib.sha256(chunk["text"].encode()).hexdigest()


# ------------------------------------------------ terminal widths measured here --

# Characters the direct rendering leaves to the library (escape codes, its row
# separator mark, line breaks): a table holding one is rendered by the library.
HANDED_OVER = {0x01, 0x0b, 0x0c, 0x1b, 0x1c, 0x1d, 0x1e, 0x85, 0x2028, 0x2029, 0x0a, 0x0d}


def measured_widths(cells):
    """The width the rendering gives each cell (at most 40 columns) of a one-column table, read off its
    padding: under a first cell of 40 letters, a cell w columns wide is padded with 40 - w blanks."""
    widest = "w" * 40
    text = rendering([[widest]] + [[c] for c in cells], False, False)
    lines = text.split("\n")[3:]  # "| 0 ...", the alignment line, the widest cell
    return [40 - (len(line) - 4 - len(cell.replace("|", "\\|"))) for line, cell in zip(lines, cells)]


def test_every_code_point_alone_is_as_wide_as_the_width_library_says():
    import wcwidth

    cells = []
    for c in range(0x110000):
        if c in HANDED_OVER:
            continue
        ch = chr(c)
        cells.append(f"x{ch}x" if ch.strip() != ch else ch)  # blanks would be stripped off
    assert measured_widths(cells) == [wcwidth.wcswidth(c.replace("|", "\\|")) for c in cells]


# Code points the width library treats by their neighbours, with ordinary ones.
TRICKY = [
    "\u200d", "\ufe0f", "\ufe0e", "\U0001f1eb", "\U0001f1f7", "\U0001f3fd", "\u094d", "\u0bcd", "\u0915", "\u0bae",
    "\u093e", "\u0903", "\u0301", "\u200b", "\u00ad", "\u1100", "\u1161", "\u11a8", "\uac00", "\u0600",
    "\u2764", "\u263a", "\u231a", "\U0001f600", "\U0001f468", "\U0001f469", "中", "ｶ", "\t", "\x7f", "\x9b", "\x00",
    "a", " ", "|", "é", "\u3000",
]


def test_random_strings_are_as_wide_as_the_width_library_says():
    import wcwidth

    rng = random.Random(7)
    cells = []
    for _ in range(20000):
        text = "".join(rng.choice(TRICKY) if rng.random() < 0.8 else chr(rng.randint(0xa0, 0x2ffff))
                       for _ in range(rng.randint(1, 8)))
        if not any(ord(ch) in HANDED_OVER for ch in text):
            cells.append("." + text + ".")  # no blank to strip
    assert measured_widths(cells) == [wcwidth.wcswidth(c.replace("|", "\\|")) for c in cells]


def test_a_replaced_width_function_is_the_one_used(monkeypatch):
    import wcwidth

    original = wcwidth.wcswidth
    # Printable ASCII is as wide as it is long to every width function.
    monkeypatch.setattr(wcwidth, "wcswidth", lambda text, *args: original(text) if text.isascii() else len(text))
    rows = [["é", "中文"], ["x", "e\u0301"]]
    assert rendering(rows, True, False) == library_rendering(rows, True, False).strip()


REPLACED_BEFORE_THE_FIRST_TABLE = """
import sys

import pandas as pd
import tabulate
import wcwidth

export, grid = pd.DataFrame.to_markdown, tabulate.tabulate
if sys.argv[1] == "to_markdown":
    pd.DataFrame.to_markdown = lambda frame, *args, **kwargs: "host " + export(frame, *args, **kwargs)
elif sys.argv[1] == "tabulate":
    tabulate.tabulate = lambda *args, **kwargs: "host " + grid(*args, **kwargs)
elif sys.argv[1] == "wcwidth":
    # The code point measure only: tabulate measures with wcswidth, which does not call it.
    wcwidth.wcwidth = lambda char, *args, **kwargs: 1
else:
    tabulate.WIDE_CHARS_MODE = True
    wcwidth.wcswidth = lambda text: 2 * len(text)

from vorn_tavrine.chunker.table.table_chunker import TableChunker
from vorn_tavrine.model.element import Element

rows = [["Item", "Note"], ["a", "中文"], ["b", "x"]]
meta = {"source": "s", "source_type": "csv", "loaded_datetime": "now", "raw_table": rows}
table = Element.from_dict({"text": "", "structure": "table", "metadata": meta})
print(repr(TableChunker()._convert_table_to_expected_format(table, True, False).text))
print(repr(pd.DataFrame(rows[1:], columns=rows[0]).to_markdown(index=False, disable_numparse=[0, 1]).strip()))
"""


@pytest.mark.parametrize("replaced", ["to_markdown", "tabulate", "wcswidth", "wcwidth"])
def test_a_library_function_replaced_before_the_first_table_is_called(replaced):
    # The direct rendering stands in for the libraries only while their
    # functions are the libraries' own definitions, also in a process where a
    # host put its own in place before any table was rendered.
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", REPLACED_BEFORE_THE_FIRST_TABLE, replaced],
                          capture_output=True, text=True, check=True)
    ours, library = done.stdout.splitlines()
    # The host's function ran, or the host's widths were used, or (a replaced code point measure, which
    # wcswidth does not call) the library's own widths.
    marks = {"to_markdown": "host ", "tabulate": "host ", "wcswidth": "| a         | 中文       |",
             "wcwidth": "| a      | 中文   |"}
    assert ours == library and marks[replaced] in ours


@pytest.mark.parametrize("rows", [[[None, "|"]], [[1.5, None, "x|y"]], [["a|b", 2, True, None], [None, "|", 0.5, "c"]]],
                         ids=["null-beside-bar", "number-null-bar", "mixed"])
def test_cells_that_are_not_text_beside_a_bar_render_as_the_library_renders_them(rows):
    # Rows read back from JSON: nulls and numbers beside cells with "|".
    for header in (False, True):
        for index in (False, True):
            assert rendering(rows, header, index) == library_rendering(rows, header, index).strip()
    table = {"text": "", "structure": "table", "metadata": dict(META, raw_table=rows)}
    chunks = TableChunker().chunk([table])
    assert chunks and all("\\|" in c["text"] for c in chunks)
