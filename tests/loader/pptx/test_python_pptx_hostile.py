"""PPTX loader on presentations made to exhaust it, and its fast reads against
the library's own."""

from __future__ import annotations

import random
import zipfile

import pytest
from capped import assert_survives, run_capped
from lxml import etree
from pptx import Presentation
from pptx.chart.data import CategoryChartData, XyChartData
from pptx.enum.chart import XL_CHART_TYPE
from pptx.util import Inches

from vorn_tavrine.loader.pptx import PythonPPTXLoader

A = "http://schemas.openxmlformats.org/drawingml/2006/main"
C = "http://schemas.openxmlformats.org/drawingml/2006/chart"
BLANK_LAYOUT = 6


def blank_slide(prs):
    return prs.slides.add_slide(prs.slide_layouts[BLANK_LAYOUT])


def add_table(slide, rows, cols):
    return slide.shapes.add_table(rows, cols, Inches(0), Inches(0), Inches(4), Inches(2)).table


def load_in_child(path: str, *, settings: str = "", show: str = "[e['text'][:80] for e in elements]"):
    result = run_capped(f"""
        from vorn_tavrine.loader import loader_utils
        from vorn_tavrine.loader.pptx import PythonPPTXLoader
        {settings}
        try:
            elements = PythonPPTXLoader().load({path!r})
        except Exception as exc:
            print("error", type(exc).__name__, exc, sep="|")
        else:
            print("ok", {show}, sep="|")
    """)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout.strip().split("|", 2), result.stderr


def test_a_span_beyond_any_table_is_clamped(tmp_path):
    prs = Presentation()
    table = add_table(blank_slide(prs), 2, 2)
    table.cell(0, 0).text = "wide"
    table.cell(1, 1).text = "y"
    table.cell(0, 0)._tc.set("gridSpan", str(10**30))
    table.cell(0, 1)._tc.set("hMerge", "1")
    table.cell(1, 0)._tc.set("rowSpan", str(-(10**30)))
    path = tmp_path / "span.pptx"
    prs.save(path)
    outcome, stderr = load_in_child(str(path), show="elements[0]['metadata']['raw_table']")
    assert outcome == ["ok", "[['wide', 'wide'], ['', 'y']]"]
    assert "std::" not in stderr


def wide_table_xml(rows: int, cols: int, text: str = "") -> str:
    grid = "".join('<a:gridCol w="10"/>' for _ in range(cols))
    cell = f"<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>{text}</a:t></a:r></a:p></a:txBody></a:tc>" if text else \
        "<a:tc><a:txBody><a:bodyPr/><a:p/></a:txBody></a:tc>"
    row = '<a:tr h="10">' + cell * cols + "</a:tr>"
    return f'<a:tbl xmlns:a="{A}"><a:tblPr/><a:tblGrid>{grid}</a:tblGrid>{row * rows}</a:tbl>'


def with_table(tmp_path, table_xml: str, name: str) -> str:
    prs = Presentation()
    table = add_table(blank_slide(prs), 1, 1)
    tbl = table._tbl
    tbl.getparent().replace(tbl, etree.fromstring(table_xml))
    path = tmp_path / name
    prs.save(path)
    return str(path)


def test_a_table_of_100_000_columns_loads_row_by_row(tmp_path):
    path = with_table(tmp_path, wide_table_xml(1, 100_000), "wide.pptx")
    outcome, _ = load_in_child(path, show="[len(e['metadata'].get('raw_table') or []) for e in elements]")
    assert outcome == ["ok", "[0]"]  # all cells empty: trimmed away


def test_a_grid_past_the_cell_limit_is_refused_before_it_is_read(tmp_path):
    path = with_table(tmp_path, wide_table_xml(4, 1000), "grid.pptx")
    outcome, _ = load_in_child(path, settings="loader_utils.MAX_TABLE_CELLS = 3999")
    assert outcome[:2] == ["error", "ValueError"]
    assert outcome[2] == ("The table would make a grid of 4 rows and 1000 columns, more than the limit of 3999 cells "
                          "(loader_utils.MAX_TABLE_CELLS).")


def test_a_large_cell_above_many_rows_is_refused_before_rendering(tmp_path):
    # every rendered line would be padded to the 1 MiB of the widest cell
    def cell(text):
        return f"<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>{text}</a:t></a:r></a:p></a:txBody></a:tc>"
    rows = [f'<a:tr h="10">{cell("w" * (1 << 20))}{cell(0)}</a:tr>']
    rows += [f'<a:tr h="10">{cell(r)}{cell(r)}</a:tr>' for r in range(1, 3000)]
    grid = '<a:gridCol w="10"/><a:gridCol w="10"/>'
    path = with_table(tmp_path, f'<a:tbl xmlns:a="{A}"><a:tblPr/><a:tblGrid>{grid}</a:tblGrid>{"".join(rows)}</a:tbl>',
                      "tall.pptx")
    outcome, _ = load_in_child(path)
    assert outcome[:2] == ["error", "ValueError"]
    assert outcome[2].startswith("The table would render as a table of more than 268435456 characters")


def test_a_chart_claiming_a_billion_points_sizes_nothing(tmp_path):
    prs = Presentation()
    data = CategoryChartData()
    data.categories = ["Q1", "Q2", "Q3"]
    data.add_series("Sales", (10, None, 30))
    chart = blank_slide(prs).shapes.add_chart(XL_CHART_TYPE.COLUMN_CLUSTERED, 0, 0, Inches(4), Inches(3),
                                               data).chart
    for count in chart._chartSpace.iter(f"{{{C}}}ptCount"):
        count.set("val", str(10**9))
    path = tmp_path / "chart.pptx"
    prs.save(path)
    outcome, _ = load_in_child(str(path), show="elements[0]['metadata']['raw_chart_table']")
    assert outcome == ["ok", "[['Category', 'Sales'], ['Q1', '10.0'], ['Q2', ''], ['Q3', '30.0']]"]


def test_a_member_that_inflates_past_the_limit_is_refused(tmp_path):
    prs = Presentation()
    blank_slide(prs)
    plain = tmp_path / "plain.pptx"
    prs.save(plain)
    path = tmp_path / "bomb.pptx"
    with zipfile.ZipFile(plain) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as dst:
        for info in src.infolist():
            dst.writestr(info.filename, src.read(info))
        with dst.open("ppt/slides/unused.xml", "w", force_zip64=True) as out:
            for _ in range(257):
                out.write(bytes(1 << 20))
    outcome, _ = load_in_child(str(path))
    assert outcome == ["error", "ValueError",
                       f"The member 'ppt/slides/unused.xml' of {path} inflates to {257 << 20} bytes, more than the "
                       f"limit of {256 << 20} bytes a member (loader_utils.MAX_PACKAGE_MEMBER_SIZE)."]


def reference_grid(table):
    """The normalised grid through `table.cell(r, c)`, cell by cell."""
    rows, cols = len(table.rows), len(table.columns)
    grid = [[""] * cols for _ in range(rows)]
    for r in range(rows):
        for c in range(cols):
            cell = table.cell(r, c)
            if not cell.is_merge_origin and cell.is_spanned:
                continue
            for i in range(min(cell.span_height, rows - r)):
                for j in range(min(cell.span_width, cols - c)):
                    grid[r + i][c + j] = cell.text.strip()
    return grid


@pytest.mark.parametrize("seed", range(6))
def test_row_by_row_reading_gives_the_cell_by_cell_grid(seed):
    rng = random.Random(seed)
    prs = Presentation()
    rows, cols = rng.randint(1, 9), rng.randint(1, 7)
    table = add_table(blank_slide(prs), rows, cols)
    for r in range(rows):
        for c in range(cols):
            table.cell(r, c).text = rng.choice(["", " x ", f"r{r}c{c}", "a\nb"])
    for _ in range(rng.randint(0, 3)):
        r, c = rng.randrange(rows), rng.randrange(cols)
        r2, c2 = rng.randrange(r, rows), rng.randrange(c, cols)
        origin, other = table.cell(r, c), table.cell(r2, c2)
        if not (origin.is_merge_origin or origin.is_spanned or other.is_merge_origin or other.is_spanned):
            try:
                origin.merge(other)
            except ValueError:
                pass
    assert PythonPPTXLoader()._normalize_table(table) == reference_grid(table)


def test_chart_values_match_the_library(tmp_path):
    prs = Presentation()
    slide = blank_slide(prs)
    data = CategoryChartData()
    data.categories = ["a", "b", "c", "d"]
    data.add_series("s", (1, None, 3.5, None))
    data.add_series("t", (None, 2, None, 4))
    slide.shapes.add_chart(XL_CHART_TYPE.LINE, 0, 0, Inches(4), Inches(3), data)
    xy = XyChartData()
    series = xy.add_series("xy")
    for x, y in [(1, 2), (2, None), (3, 4.25)]:
        series.add_data_point(x, y)
    slide.shapes.add_chart(XL_CHART_TYPE.XY_SCATTER, 0, 0, Inches(4), Inches(3), xy)
    path = tmp_path / "charts.pptx"
    prs.save(path)
    reloaded = Presentation(path)
    seen = []
    loader = PythonPPTXLoader()
    original = loader._build_raw_chart_table
    loader._build_raw_chart_table = lambda categories, series_data: seen.append(series_data) or original(
        categories, series_data)
    loader.load(str(path))
    charts = [shape.chart for shape in reloaded.slides[0].shapes if shape.has_chart]
    expected = [[tuple(s.values) for s in chart.plots[0].series] for chart in charts[:1]]
    assert [[tuple(s["values"]) for s in data] for data in seen] == expected
