"""The three PDF table loaders: pdfplumber's ruled tables, tabula's tables with
their placeholder cells, and pdfplumber's tables refilled with the word
loader's words; each checked against its library on the same file, and in a
chain after the text-container loader."""

from __future__ import annotations

import contextlib
import json
import random
import shutil
from pathlib import Path
from unittest import mock

import pdfplumber
import pytest
import tabula
from corpus import CORPUS as SHARED, present, require
from pdfminer.high_level import extract_pages
from markdown_text import markdown
from table_pdfs import (figure_tables_pdf, framed_table_pdf, page_widths_pdf, rect_ruled_pdf, ruled_tables_pdf,
                        sized_words_pdf, stream_gap_pdf, thick_rulings_pdf, tight_rows_pdf)

import vorn_tavrine.loader.pdf.pdf_plumber_loader as plumber_module
import vorn_tavrine.loader.pdf.tabula_loader as tabula_module
import vorn_tavrine.loader.pdf.text_inject_pdf_plumber_loader as inject_module
from vorn_tavrine.loader import PipelineLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.loader_utils import trim_table_empty_cells
from vorn_tavrine.loader.pdf import (PDFMinerLoader, PDFPlumberLoader, PyMuPDFLoader, TabulaLoader,
                                     TextInjectPDFPlumberLoader)
from vorn_tavrine.model.element import Element
from vorn_tavrine.model.element_metadata import ElementMetadata

CORPUS = SHARED / "pdf"
LINES = {"vertical_strategy": "lines", "horizontal_strategy": "lines"}
BASE = {"source": "t.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
LOADERS = [(PDFPlumberLoader, "PDF Plumber Loader"), (TabulaLoader, "Tabula Loader"),
           (TextInjectPDFPlumberLoader, "Text Inject PDF Plumber Loader")]


def corpus(name: str) -> str:
    return str(require(CORPUS / name))


@pytest.fixture(scope="module")
def ruled_pdf(tmp_path_factory) -> str:
    return ruled_tables_pdf(tmp_path_factory.mktemp("ruled") / "ruled.pdf")


def metadata(**extra):
    return ElementMetadata(**BASE, **extra)


# ------------------------------------------------------------- the contract --


@pytest.mark.parametrize("cls, name", LOADERS, ids=["plumber", "tabula", "inject"])
def test_extension_check_and_metadata_source(cls, name, ruled_pdf, tmp_path):
    with pytest.raises(UnsupportedFileExtensionError) as info:
        cls().load(str(tmp_path / "missing.txt"))  # refused before anything opens the file
    assert str(info.value) == f"File extension 'txt' is not supported for '{name}'"
    capital = tmp_path / "REPORT.PDF"
    shutil.copy(ruled_pdf, capital)
    result = cls().load(str(capital), None, original_source="")
    assert result and {e["metadata"]["source"] for e in result} == {"REPORT.PDF"}
    assert len({e["metadata"]["loaded_datetime"] for e in result}) == 1
    assert {e["structure"] for e in result} == {"table"}
    labelled = cls().load(str(capital), [], original_source="upload-17")
    assert {e["metadata"]["source"] for e in labelled} == {"upload-17"}
    keys = ["source", "source_type", "loaded_datetime", "coordinates", "layout_width", "layout_height", "page_number",
            "raw_table"]
    if cls is TabulaLoader:
        keys.remove("layout_width")
        keys.remove("layout_height")
    assert all(list(e["metadata"]) == keys for e in result)


@pytest.mark.parametrize("cls, name", LOADERS, ids=["plumber", "tabula", "inject"])
def test_chain_after_the_text_loader(cls, name, ruled_pdf):
    text = PDFMinerLoader().load(ruled_pdf)
    merged = cls().load(ruled_pdf, text)
    structures = [e["structure"] for e in merged]
    assert structures.count("table") == 2  # the empty grid leaves nothing to replace
    kept = [e["text"] for e in merged if e["structure"] == "uncategorized"]
    assert kept == ["Quarterly figures", "Figures are unaudited and rounded.", "End of report."]
    assert merged[1]["structure"] == "table" and merged[1]["metadata"]["page_number"] == 1
    # The merge's options (and every other option) are passed through.
    with mock.patch.object(inspect_module(cls), "merge_loaded_elements_by_coordinates",
                           return_value=[]) as merge:
        assert cls().load(ruled_pdf, text, original_source="x", is_object_inside_box_threshold=0.5) == []
    tables, previous = merge.call_args.args
    assert merge.call_args.kwargs == {"original_source": "x", "is_object_inside_box_threshold": 0.5}
    assert all(isinstance(e, Element) for e in tables + previous) and len(previous) == len(text)


def inspect_module(cls):
    return {PDFPlumberLoader: plumber_module, TabulaLoader: tabula_module,
            TextInjectPDFPlumberLoader: inject_module}[cls]


@pytest.mark.parametrize("cls, name", LOADERS, ids=["plumber", "tabula", "inject"])
def test_no_tables_with_and_without_earlier_elements(cls, name, tmp_path):
    import pymupdf

    doc = pymupdf.open()
    doc.new_page().insert_text((72, 72), "Only prose here.", fontsize=11)
    path = tmp_path / "prose.pdf"
    doc.save(str(path))
    assert cls().load(str(path)) == []
    text = PDFMinerLoader().load(str(path))
    assert cls().load(str(path), text) == text


class ClosingSpy:
    """A pdfplumber document that counts its closes and may fail to close."""

    def __init__(self, document, fail_close):
        self.document, self.fail_close, self.closes = document, fail_close, 0

    @property
    def pages(self):
        return self.document.pages

    def close(self):
        self.closes += 1
        self.document.close()
        if self.fail_close:
            raise OSError("close failed")


@pytest.mark.parametrize("cls, step", [(PDFPlumberLoader, "_extract_tables_from_page"),
                                       (TextInjectPDFPlumberLoader, "_create_table_element")],
                         ids=["plumber", "inject"])
@pytest.mark.parametrize("step_fails, close_fails, expected", [(True, False, ZeroDivisionError),
                                                               (True, True, ZeroDivisionError),
                                                               (False, True, OSError)])
def test_the_document_is_closed_once_whatever_fails(cls, step, step_fails, close_fails, expected, ruled_pdf):
    opened, real_open = [], pdfplumber.open

    def spy_open(path):
        opened.append(ClosingSpy(real_open(path), close_fails))
        return opened[-1]

    failing_step = mock.patch.object(cls, step, lambda *args: 1 / 0) if step_fails else contextlib.nullcontext()
    with mock.patch.object(inspect_module(cls).pdfplumber, "open", spy_open), failing_step:
        with pytest.raises(expected):
            cls().load(ruled_pdf)
    assert [doc.closes for doc in opened] == [1]


# ----------------------------------------------------------- pdfplumber --


def plumber_reference(path):
    """pdfplumber's own tables of the filtered pages, cleaned."""
    out = []
    with pdfplumber.open(path) as pdf:
        for page in pdf.pages:
            filtered = page.filter(PDFPlumberLoader()._reject_2d_rects)
            for table, grid in zip(filtered.find_tables(LINES), filtered.extract_tables(LINES)):
                rows = trim_table_empty_cells([["" if c is None else c.replace("\n", " ") for c in row]
                                               for row in grid])
                if rows:
                    box = table.bbox
                    out.append((page.page_number, [round(box[0]), round(box[2]), round(box[3]), round(box[1])],
                                rows))
    return out


def test_plumber_tables_are_pdfplumbers(ruled_pdf):
    result = PDFPlumberLoader().load(ruled_pdf)
    got = [(e["metadata"]["page_number"], e["metadata"]["coordinates"], e["metadata"]["raw_table"]) for e in result]
    assert got == plumber_reference(ruled_pdf)
    first, second = result
    assert first["metadata"]["raw_table"] == [["Sales Region", "Units", "Revenue"], ["North", "1,204", ""],
                                              ["South", "877", "12.50"]]
    assert (first["metadata"]["layout_width"], first["metadata"]["layout_height"]) == (612, 792)
    assert second["text"] == "|    | 0     | 1     |\n|---:|:------|:------|\n|  0 | Total | 2,081 |"
    assert first["text"] == markdown(first["metadata"]["raw_table"])


@pytest.mark.parametrize("obj, stays", [
    ({"object_type": "rect", "width": 3.01, "height": 3.01}, False),
    ({"object_type": "rect", "width": 240.0, "height": 80.0}, False),
    ({"object_type": "rect", "width": 300, "height": 7.4}, False),  # a shaded row
    ({"object_type": "rect", "width": 0.99, "height": 500}, True),
    ({"object_type": "rect", "width": 200, "height": 0.5}, True),
    ({"object_type": "rect", "width": 300, "height": 1.5}, True),  # rulings drawn as filled rectangles
    ({"object_type": "rect", "width": 2.5, "height": 90.0}, True),
    ({"object_type": "rect", "width": 500, "height": 3}, True),
    ({"object_type": "rect", "width": 1, "height": 1}, True),
    ({"object_type": "line", "width": 200, "height": 40}, True),
    ({"object_type": "char", "width": 5.2, "height": 9.0}, True),
    ({"object_type": "rect", "width": 3}, True),  # height is read only for a wide rectangle
])
def test_two_dimensional_rectangles_leave_the_page(obj, stays):
    assert PDFPlumberLoader()._reject_2d_rects(obj) is stays


def test_shaded_box_leaves_and_thin_rules_stay(tmp_path):
    path = rect_ruled_pdf(tmp_path / "rects.pdf")
    with pdfplumber.open(path) as pdf:
        filtered = pdf.pages[0].filter(PDFPlumberLoader()._reject_2d_rects)
        assert sorted((r["width"], r["height"]) for r in filtered.rects) == sorted([(200, 0.5)] * 3 + [(0.5, 40.5)] * 3)
    result = PDFPlumberLoader().load(path)
    assert [e["metadata"]["raw_table"] for e in result] == [["left", "right"]] or \
        [e["metadata"]["raw_table"] for e in result] == [[["left", "right"]]]
    assert [(p, c, r) for p, c, r in plumber_reference(path)] == \
        [(e["metadata"]["page_number"], e["metadata"]["coordinates"], e["metadata"]["raw_table"]) for e in result]


def test_rulings_drawn_as_filled_rectangles_stay(tmp_path):
    # Rules 1.5 and 2.5 units thick on a shaded box: the box leaves, the rules make the table.
    path = thick_rulings_pdf(tmp_path / "thick.pdf")
    with pdfplumber.open(path) as pdf:
        page = pdf.pages[0]
        kept = page.filter(PDFPlumberLoader()._reject_2d_rects).rects
        assert len(page.rects) == 9 and sorted(min(r["width"], r["height"]) for r in kept) == [1.5] * 4 + [2.5] * 4
        (plain,) = page.extract_tables(LINES)
    (element,) = PDFPlumberLoader().load(path)
    assert element["metadata"]["raw_table"] == plain == [["Region", "Units", "Revenue"], ["North", "1,204", "88.10"],
                                                         ["South", "877", "12.50"]]
    assert element["metadata"]["coordinates"] == [80, 380, 192, 102]


def test_filter_table_cleans_and_keeps_pairs():
    grids = [[[None, "a\nb", "c\r\nd"], ["x", None, None]],
             [[None, " "], ["", None]],
             [["only"]]]
    cleaned, kept = PDFPlumberLoader()._filter_table(grids, ["t0", "t1", "t2"])
    assert cleaned == [[["", "a b", "c\r d"], ["x", "", ""]], [["only"]]]
    assert kept == ["t0", "t2"]


def test_page_sizes_round_half_to_even(tmp_path):
    path = page_widths_pdf(tmp_path / "widths.pdf", [612.5, 613.5])
    result = PDFPlumberLoader().load(path)
    assert [e["metadata"]["layout_width"] for e in result] == [612, 614]
    inject = TextInjectPDFPlumberLoader().load(path)
    assert [e["metadata"]["layout_width"] for e in inject] == [612, 614]


@pytest.mark.parametrize("name", ["WARN-Report-for-7-1-2015-to-03-25-2016.pdf",
                                  "nics-background-checks-2015-11-rotated.pdf"])
def test_plumber_corpus_tables(name):
    path = corpus(name)
    result = PDFPlumberLoader().load(path)
    assert result
    got = [(e["metadata"]["page_number"], e["metadata"]["coordinates"], e["metadata"]["raw_table"]) for e in result]
    assert got == plumber_reference(path)
    assert all(e["text"].startswith("|    | 0 ") for e in result)


# ----------------------------------------------------------------- tabula --

P = {"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""}


def cell(text):
    return {"top": 1.5, "left": 2.0, "width": 3.0, "height": 4.0, "text": text}


def tabula_table(method, data, left=10.5, right=11.5, top=2.5, bottom=3.5):
    return {"extraction_method": method, "top": top, "left": left, "width": 1.0, "height": 1.0, "right": right,
            "bottom": bottom, "data": data}


@pytest.mark.parametrize("method", ["stream", "lattice"])
def test_tabula_placeholder_cells_keep_their_columns(method):
    # A placeholder stands where a row has no text: the cells after it stay in their columns.
    data = [[cell("a"), P, cell("c")], [P, cell("d"), P], [cell("é"), P, P, cell("f")], [P, P]]
    expected = [["a", "", "c", ""], ["", "d", "", ""], ["é", "", "", "f"]]
    elements = TabulaLoader()._extract_table_elements([tabula_table(method, data)], metadata(), 3)
    (element,) = elements
    assert element.metadata.raw_table == expected
    assert element.metadata.coordinates == [10, 12, 4, 2]
    assert element.metadata.page_number == 3
    assert element.structure == "table"
    assert element.text == markdown(expected)


def test_tabula_tables_without_text_give_nothing():
    tables = [tabula_table("stream", [[P, P], [P]]), tabula_table("lattice", [[cell(" "), cell("")]]),
              tabula_table("stream", [])]
    assert TabulaLoader()._extract_table_elements(tables, metadata(), 1) == []
    # A placeholder with a key of its own, or keys in another order, is a real cell.
    odd = [dict(P, extra=1), {"text": "", "top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0}, cell("z")]
    (element,) = TabulaLoader()._extract_table_elements([tabula_table("stream", [odd])], metadata(), 1)
    assert element.metadata.raw_table == [["", "", "z"]]


def test_tabula_asks_one_page_at_a_time(ruled_pdf):
    calls = []
    real = tabula_module.read_pdf

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    with mock.patch.object(tabula_module, "read_pdf", spy):
        result = TabulaLoader().load(ruled_pdf)
    assert calls == [((ruled_pdf,), {"pages": n, "output_format": "json", "multiple_tables": True}) for n in (1, 2)]
    assert [e["metadata"]["page_number"] for e in result][-1] == 2


def tabula_reference(path):
    """tabula's own tables page by page, trimmed."""
    out = []
    with pdfplumber.open(path) as pdf:
        count = len(pdf.pages)
    for n in range(1, count + 1):
        for table in tabula.read_pdf(path, pages=n, output_format="json", multiple_tables=True):
            rows = trim_table_empty_cells([[c["text"] for c in row] for row in table["data"]])
            if rows:
                out.append((n, [round(table[k]) for k in ("left", "right", "bottom", "top")], rows))
    return out


def test_tabula_a_row_with_a_gap_keeps_its_columns(tmp_path):
    path = stream_gap_pdf(tmp_path / "gap.pdf")
    (table,) = tabula.read_pdf(path, pages=1, output_format="json", multiple_tables=True)
    assert table["extraction_method"] == "stream" and P in table["data"][2]
    (element,) = TabulaLoader().load(path)
    rows = element["metadata"]["raw_table"]
    assert rows[2] == ["2008", "120.9", "106", "", "", "226.8"]
    assert [row[5] for row in rows] == ["Total", "398.2", "226.8", "385.5"]
    assert [(1, element["metadata"]["coordinates"], rows)] == tabula_reference(path)


@pytest.mark.parametrize("name", ["senate-expenditures.pdf", "la-precinct-bulletin-2014-p1.pdf"])
def test_tabula_corpus_tables(name):
    path = corpus(name)
    result = TabulaLoader().load(path)
    got = [(e["metadata"]["page_number"], e["metadata"]["coordinates"], e["metadata"]["raw_table"]) for e in result]
    assert got and got == tabula_reference(path)


# ----------------------------------------------------------- text inject --


def word(text, coordinates, page=1, font_size=10):
    md = {"page_number": page, "coordinates": coordinates}
    if font_size is not None:
        md["font_size"] = font_size
    return Element(text=text, metadata=metadata(**md))


class FakeTable:
    def __init__(self, bbox, cells):
        self.bbox, self.cells = bbox, cells


@pytest.mark.parametrize("sizes, expected", [
    ([10, 10, 12, 20, 24], 10), ([9, 11, 11, 9], 9), ([], 0), ([None, 7, None], None), ([12.0, 12, 3], 12.0),
])
def test_paragraph_font_size(sizes, expected):
    words = [word("w", [0, 1, 1, 0], font_size=s) if s is not None else word("w", [0, 1, 1, 0], font_size=None)
             for s in sizes]
    if None in sizes:  # an absent size counts as 0
        expected = 0
    assert TextInjectPDFPlumberLoader()._get_paragraph_font_size(words) == expected


def test_outlier_filter_keeps_order():
    words = [word(str(s), [0, 1, 1, 0], font_size=s) for s in (24, 10, 20, 21, 0)] + [word("none", [], font_size=None)]
    kept = TextInjectPDFPlumberLoader()._filter_outlier_elements(words, 20)
    assert [w.text for w in kept] == ["10", "20", "0", "none"]
    assert [w.text for w in TextInjectPDFPlumberLoader()._filter_outlier_elements(words, 0)] == ["0", "none"]


@pytest.mark.parametrize("element, box, inside", [
    ([10, 20, 30, 5], [10, 20, 30, 5], True),
    ([11, 19, 29, 6], [10, 20, 30, 5], True),
    ([10, 21, 30, 5], [10, 20, 30, 5], True),  # one unit past an edge, as glyph boxes reach
    ([8, 22, 32, 3], [10, 20, 30, 5], True),  # two past every edge
    ([10, 22.5, 30, 5], [10, 20, 30, 5], False),
    ([7, 19, 29, 6], [10, 20, 30, 5], False),
    ([11, 19, 33, 6], [10, 20, 30, 5], False),
    ([11, 19, 29, 2], [10, 20, 30, 5], False),
    ([11, 19, 29, 6], [10.5, 20, 30, 5], True),
    ([], [10, 20, 30, 5], False),
    ([11, 19, 29], [10, 20, 30, 5], False),
    ([11, 19, 29, 6], [10, 20, 30, 5, 0], False),
])
def test_containment(element, box, inside):
    assert TextInjectPDFPlumberLoader()._is_element_inside_box(element, box) is inside


def test_coordinates_from_bbox():
    assert TextInjectPDFPlumberLoader()._get_coordinates_from_bbox((10.5, 20.5, 11.5, 30.5)) == [10, 12, 30, 20]


def test_inject_refills_column_by_column():
    # Cells listed column by column, as the grid's non-null positions are: (0,0) (1,0) (0,1) (1,1) (0,2).
    cells = [(0, 0, 50, 20), (0, 20, 50, 40), (50, 0, 100, 20), (50, 20, 100, 40), (100, 0, 150, 40)]
    table = FakeTable((0, 0, 150, 40), cells)
    grid = [["old", "old", "merged"], ["old", "old", None]]
    words = [
        word("first", [1, 20, 10, 2]), word("second", [22, 40, 10, 2]),  # two words in one cell
        word("edge", [0, 50, 40, 20]),  # exactly the cell's box
        word("over", [50, 101, 19, 1]),  # one unit past the cell's right edge: still that cell
        word("wide", [50, 110, 19, 1]),  # ten past: no cell
        word("low", [52, 98, 41, 22]),  # one unit below the table's bottom
        word("page2", [60, 70, 30, 25], page=2),  # inside the box, on another page
        word("right", [110, 140, 30, 10]),
        word("outside", [200, 210, 30, 10]),
        word("nopos", []),
    ]
    refilled, remaining = TextInjectPDFPlumberLoader()._inject_text_to_table(grid, table, words, 1)
    assert refilled is grid
    assert grid == [["first second", "over", "right"], ["edge", "low", None]]
    assert [w.text for w in remaining] == ["wide", "page2", "outside", "nopos"]


def test_inject_a_word_on_a_shared_edge_goes_to_the_cell_it_crosses_least():
    cells = [(0, 0, 50, 20), (0, 20, 50, 40), (50, 0, 100, 20), (50, 20, 100, 40)]  # column by column
    table = FakeTable((0, 0, 100, 40), cells)
    words = [word("narrow", [48, 50, 15, 5]),  # wholly in the first cell, within 2 of the second
             word("dot", [49, 51, 15, 5]),  # crosses both by one: the first in order
             word("low", [60, 70, 21, 12]),  # one past the bottom of the top cell
             word("high", [60, 70, 35, 19])]  # one past the top of the bottom cell
    grid = [["", ""], ["", ""]]
    grid, remaining = TextInjectPDFPlumberLoader()._inject_text_to_table(grid, table, words, 1)
    assert grid == [["narrow dot", "low"], ["", "high"]] and remaining == []


def test_inject_overlapping_cells_and_consecutive_tables():
    # A word inside two cells goes to the innermost, whatever their order.
    first = FakeTable((0, 0, 100, 100), [(0, 0, 100, 100), (0, 0, 50, 50)])
    grid = [["x", "y"]]
    words = [word("a", [10, 20, 20, 10]), word("b", [60, 70, 70, 60])]
    grid, remaining = TextInjectPDFPlumberLoader()._inject_text_to_table(grid, first, words, 1)
    assert grid == [["b", "a"]] and remaining == []
    words = [word("a", [10, 20, 20, 10]), word("b", [60, 70, 70, 60])]
    grid, remaining = PythonContainment()._inject_text_to_table([["x", "y"]], first, words, 1)
    assert grid == [["b", "a"]] and remaining == []
    second = FakeTable((0, 0, 100, 100), [(0, 0, 100, 100)])
    grid2, remaining2 = TextInjectPDFPlumberLoader()._inject_text_to_table([["z"]], second, remaining, 1)
    assert grid2 == [[""]] and remaining2 == []


@pytest.mark.parametrize("grid, error", [([], IndexError), ([["a", "b"], ["c"]], IndexError),
                                         ([["a", "b", "c"]], IndexError)])
def test_inject_malformed_grids(grid, error):
    table = FakeTable((0, 0, 100, 100), [(0, 0, 50, 100), (50, 0, 100, 100)])
    with pytest.raises(error):
        TextInjectPDFPlumberLoader()._inject_text_to_table(grid, table, [], 1)


class PythonContainment(TextInjectPDFPlumberLoader):
    """The containment test through Python: the refill then runs without its index."""

    def _is_element_inside_box(self, element_coordinates, box_coordinates):
        return super()._is_element_inside_box(element_coordinates, box_coordinates)


def random_table(rng, rows, columns, words):
    xs = sorted(rng.sample(range(0, 400), columns + 1))
    ys = sorted(rng.sample(range(0, 400), rows + 1))
    cells = [(xs[c], ys[r], xs[c + 1], ys[r + 1]) for c in range(columns) for r in range(rows)]
    cells += [(xs[0], ys[0], xs[-1], ys[1])] * rng.randint(0, 1)  # a spanning cell listed after the rest
    cells += [(rng.uniform(0, 300), rng.uniform(0, 300), rng.uniform(300, 400), rng.uniform(300, 400))
              for _ in range(rng.randint(0, 3))]  # overlapping odd cells, unrounded edges
    grid = [[f"{r},{c}" for c in range(columns)] for r in range(rows)]
    extra = len(cells) - rows * columns
    grid = [row + ["x"] * extra if i == 0 else row + [None] * extra for i, row in enumerate(grid)]
    found = []
    for n in range(words):
        left, top = rng.choice([rng.randint(-5, 405), rng.choice(xs)]), rng.choice([rng.randint(-5, 405), rng.choice(ys)])
        right, bottom = left + rng.choice([0, 1, 3, 20]), top + rng.choice([0, 1, 3, 20])
        if rng.random() < 0.05:
            left, right = right, left  # an inverted box
        found.append(word(f"w{n}", [left, right, bottom, top], page=rng.choice([1, 1, 1, 2]),
                          font_size=10) if rng.random() > 0.03 else word(f"w{n}", [1, 2, 3], font_size=10))
    table = FakeTable((xs[0] + rng.choice([0, 0.4]), ys[0], xs[-1], ys[-1] + rng.choice([0, 0.6])), cells)
    return grid, table, found


def test_inject_index_agrees_with_the_plain_containment_test():
    rng = random.Random(7)
    for _ in range(60):
        grid, table, words = random_table(rng, rng.randint(1, 8), rng.randint(1, 8), rng.randint(0, 120))
        own = TextInjectPDFPlumberLoader()._inject_text_to_table([row[:] for row in grid], table, words, 1)
        plain = PythonContainment()._inject_text_to_table([row[:] for row in grid], table, words, 1)
        assert own[0] == plain[0]
        assert [w.text for w in own[1]] == [w.text for w in plain[1]]


def test_inject_ten_thousand_cells():
    rows, columns = 200, 50
    cells = [(c * 10, r * 10, c * 10 + 10, r * 10 + 10) for c in range(columns) for r in range(rows)]
    words = [word(f"{r}.{c}", [c * 10 + 2, c * 10 + 8, r * 10 + 8, r * 10 + 2]) for r in range(rows)
             for c in range(columns)]
    grid = [["?"] * columns for _ in range(rows)]
    table = FakeTable((0, 0, columns * 10, rows * 10), cells)
    grid, remaining = TextInjectPDFPlumberLoader()._inject_text_to_table(grid, table, words, 1)
    assert remaining == []
    assert grid == [[f"{r}.{c}" for c in range(columns)] for r in range(rows)]


def test_inject_threshold_and_real_words(tmp_path):
    path = sized_words_pdf(tmp_path / "sized.pdf")
    (default,) = TextInjectPDFPlumberLoader().load(path)
    assert default["metadata"]["raw_table"] == [["alpha", "beta"], ["gamma", "delta"]]  # HUGE (24) is left out
    (low,) = TextInjectPDFPlumberLoader().load(path, font_size_threshold=12)
    assert low["metadata"]["raw_table"] == [["alpha", "beta"], ["gamma", ""]]
    # Nothing at or below 0: every cell ends up empty and the table gives no element.
    assert TextInjectPDFPlumberLoader().load(path, font_size_threshold=0) == []
    with pdfplumber.open(path) as pdf:
        (table,) = pdf.pages[0].find_tables()
        box = table.bbox
    assert default["metadata"]["coordinates"] == [round(box[0]), round(box[2]), round(box[3]), round(box[1])]
    assert default["text"] == markdown(default["metadata"]["raw_table"])


def test_inject_grid_nulls_become_empty_text():
    element = TextInjectPDFPlumberLoader()._create_table_element(
        [[None, "a", None], ["b", None, None]], FakeTable((1.5, 2.5, 3.5, 4.5), []), 2, 612, 792, metadata())
    assert element.metadata.raw_table == [["", "a"], ["b", ""]]
    assert element.metadata.coordinates == [2, 4, 4, 2]
    assert (element.metadata.layout_width, element.metadata.page_number) == (612, 2)
    assert element.text == markdown([["", "a"], ["b", ""]])


def plumber_grids(path, settings=None):
    """pdfplumber's own cell texts, table by table, line feeds made blanks."""
    with pdfplumber.open(path) as pdf:
        return [[[c and c.replace("\n", " ") for c in row] for row in grid] for page in pdf.pages
                for grid in (page.extract_tables(settings) if settings else page.extract_tables())]


@pytest.mark.parametrize("make, expected", [
    (tight_rows_pdf, [[["Name", "Score"], ["Ada", "97"], ["Brian", "88"]]]),
    # The frame's body cell keeps the words that lie outside the table inside it.
    (framed_table_pdf, [[["Inventory"], ["Counted on the first of the month."]], [["Bolts", "1,200"], ["Nuts", "950"]]]),
    (figure_tables_pdf, [[["Item", "Cost"], ["Pen", "1.20"]], [["Code", "Place"], ["A7", "Shelf"]]]),
], ids=["words-past-the-rule", "page-frame", "form-xobject"])
def test_inject_places_the_words_pdfplumber_places(make, expected, tmp_path):
    path = make(tmp_path / "drawn.pdf")
    result = TextInjectPDFPlumberLoader().load(path)
    assert [e["metadata"]["raw_table"] for e in result] == expected
    assert plumber_grids(path)[-1] == expected[-1]


@pytest.mark.parametrize("cls", [PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader],
                         ids=["plumber", "tabula", "inject"])
def test_tables_inside_a_form_xobject_in_a_chain(cls, tmp_path):
    path = figure_tables_pdf(tmp_path / "figure.pdf")
    pipeline = PipelineLoader()
    pipeline.add_loader(PyMuPDFLoader())
    pipeline.add_loader(cls())
    result = pipeline.load(path)
    tables = [e["metadata"]["raw_table"] for e in result if e["structure"] == "table"]
    assert tables == plumber_grids(path, LINES) == [[["Item", "Cost"], ["Pen", "1.20"]],
                                                    [["Code", "Place"], ["A7", "Shelf"]]]
    assert any("footnote" in e["text"] for e in result if e["structure"] != "table")


@pytest.mark.parametrize("name", ["senate-expenditures.pdf", "la-precinct-bulletin-2014-p1.pdf"])
def test_inject_corpus_tables(name):
    path = corpus(name)
    result = TextInjectPDFPlumberLoader().load(path)
    with pdfplumber.open(path) as pdf:
        boxes = [(page.page_number, table.bbox) for page in pdf.pages for table in page.find_tables()]
    assert [e["metadata"]["page_number"] for e in result] == [p for p, _ in boxes][:len(result)]
    for element in result:
        assert any(c for row in element["metadata"]["raw_table"] for c in row)
    # The cell texts are the word loader's words, joined by blanks.
    from vorn_tavrine.loader.pdf import PDFMinerWordLoader

    words = {w["text"] for w in PDFMinerWordLoader().load(path)}
    for element in result:
        for row in element["metadata"]["raw_table"]:
            for c in row:
                assert all(part in words for part in c.split(" ") if part)


# -------------------------------------------------------------- bad input --


def first_error(action):
    try:
        action()
    except Exception as error:  # noqa: BLE001 - the type is what is compared
        return type(error)
    return None


def plumber_walk(path):
    with pdfplumber.open(path) as pdf:
        for page in pdf.pages:
            page.find_tables()


def miner_walk(path):
    for _ in extract_pages(path):
        pass


@pytest.mark.parametrize("cls, library", [(PDFPlumberLoader, plumber_walk), (TabulaLoader, plumber_walk),
                                          (TextInjectPDFPlumberLoader, miner_walk)],
                         ids=["plumber", "tabula", "inject"])
def test_unreadable_files_raise_the_library_error(cls, library, ruled_pdf, tmp_path):
    truncated = tmp_path / "truncated.pdf"
    data = Path(ruled_pdf).read_bytes()
    truncated.write_bytes(data[: len(data) // 3])
    not_pdf = tmp_path / "notes.pdf"
    not_pdf.write_text("just text, not a PDF\n" * 50)
    cases = [truncated, not_pdf, tmp_path / "missing.pdf"]
    if present(CORPUS / "password-example.pdf"):
        cases.append(CORPUS / "password-example.pdf")
    for path in map(str, cases):
        expected = first_error(lambda: library(path))
        assert expected is not None, path
        with pytest.raises(expected):
            cls().load(path)
