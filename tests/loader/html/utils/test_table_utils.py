"""The nested HTML loader's table builder and its text rendering."""

from __future__ import annotations

import pytest
from parsel import Selector

from capped import assert_survives, run_capped
from vorn_tavrine.loader.html.utils.table_utils import TableUtils


def table(html):
    return TableUtils(Selector(text=html).css("table")[0])


def result(html):
    return table(html).get_table()


def test_fields():
    selector = Selector(text="<table></table>").css("table")[0]
    utils = TableUtils(selector)
    assert vars(utils) == {"table_selector": selector, "colcount": 0, "rowspans": {}}


def test_header_span_and_body():
    out = result("<table><thead><tr><th>Name</th><th>Qty</th></tr></thead>"
                 "<tbody><tr><td rowspan=2>Apple</td><td>1</td></tr><tr><td>2</td></tr></tbody></table>")
    assert out == {"table_meta": {"table_row_type": ["header", "body", "body"], "max_char_count_per_column": [5, 3]},
                   "table_content": [["Name", "Qty"], ["Apple", "1"], ["Apple", "2"]]}
    assert list(out) == ["table_meta", "table_content"]


@pytest.mark.parametrize(
    ("html", "grid"),
    [
        ("<tr><td>a</td><td colspan=3>b</td></tr>", [["a", "b"]]),
        ("<tr><td>a</td><td colspan=3>b</td></tr><tr><td>1</td><td>2</td><td>3</td><td>4</td></tr>",
         [["a", "b", "b", "b"], ["1", "2", "3", "4"]]),
        ("<tr><td rowspan=2 colspan=3>A</td></tr><tr><td>B</td></tr>", [["A", "A"], ["A", "A"]]),
        ("<tr><td>a</td><td>b</td></tr><tr><td>c</td></tr>", [["a", "b"], ["c", ""]]),
        ("<tr><td rowspan=0>a</td><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr>",
         [["a", "1"], ["a", "2"], ["a", "3"]]),
        ("<tr><td rowspan=-1>a</td><td>1</td></tr><tr><td>2</td><td>3</td></tr>", [["", "1"], ["2", "3"]]),
        ("<tr><td>a</td><td>b</td><td>c</td><td>d</td></tr><tr><td>x</td><td colspan=0>y</td></tr>",
         [["a", "b", "c", "d"], ["x", "y", "y", "y"]]),
    ],
)
def test_grids(html, grid):
    assert result(f"<table>{html}</table>")["table_content"] == grid


def test_cell_text():
    out = result("<table><tr><td>Hello <b>World</b>!<br><img src=x></td><td>a &amp; b</td>"
                 "<td><span>a &amp; b</span></td><td>&lt;i&gt;x</td></tr></table>")
    assert out["table_content"] == [["Hello World!", "a & b", "a &amp; b", "x"]]


@pytest.mark.parametrize(("cell", "text"), [
    ("her husband on <i>New Year's Eve</i> in 1946", "her husband on New Year's Eve in 1946"),
    ("\n  <b>A</b>\n  <b>B</b><i>C</i>\n", "A BC"),  # runs the source writes apart stay apart, and only those
    ("a<script>x()</script>b <style>p {}</style> c", "ab c"),
    ("<p>one</p>\t<p>two</p>", "one two"),
])
def test_cell_text_keeps_the_white_space_between_runs(cell, text):
    assert result(f"<table><tr><td>{cell}</td></tr></table>")["table_content"] == [[text]]


def test_nested_tables_in_cells():
    out = result("<table><tr><td><table><tr><td>in</td></tr></table></td>"
                 "<td><div><table><tr><td>a</td>\n  <td>b</td></tr></table></div></td></tr></table>")
    direct, wrapped = out["table_content"][0]
    assert direct.startswith("<table>") and "<td>in</td>" in direct
    assert wrapped == "a b"
    assert out["table_meta"]["table_row_type"] == ["body"]


@pytest.mark.parametrize(
    ("html", "types"),
    [
        ("<thead><tr><td>a</td></tr></thead>", ["header"]),
        ("<tfoot><tr><th>a</th></tr></tfoot>", ["footer"]),
        ("<tr><th>a</th><th>b</th></tr>", ["header"]),
        ("<tbody><tr><th>a</th></tr></tbody>", ["header"]),
        ("<tr><th>a</th><td>b</td></tr>", ["body"]),
        ("<tr><th>a</th><th><table><tr><td>x</td></tr></table></th></tr>", ["body"]),
        ("<tbody><tr><td>b</td></tr></tbody><thead><tr><td>h</td></tr></thead>", ["body", "header"]),
        ("<tr></tr><tr><td>a</td></tr>", ["body"]),
    ],
)
def test_row_types(html, types):
    assert result(f"<table>{html}</table>")["table_meta"]["table_row_type"] == types


def test_table_without_rows():
    assert result("<table><caption>c</caption></table>") == {
        "table_meta": {"table_row_type": [], "max_char_count_per_column": []}, "table_content": []}


@pytest.mark.parametrize("bad", ["x", "", "2px", "2.5"])
def test_bad_spans(capsys, bad):
    assert result(f"<table><tr><td colspan='{bad}'>a</td><td>b</td></tr></table>") == {
        "table_meta": {}, "table_content": []}
    assert capsys.readouterr().out.startswith("Error in get_table: ")
    out = result(f"<table><tr><td>a</td><td colspan='{bad}'>b</td></tr><tr><td>c</td></tr></table>")
    assert out["table_content"] == [["a", ""], ["", ""]]
    assert out["table_meta"]["table_row_type"] == ["body", "body"]
    assert capsys.readouterr().out.startswith("Error in _extract_content: ")


def test_spans_are_capped():
    utils = table("<table><tr><td colspan=5000>a</td><td>b</td></tr><tr><td rowspan=99999999999>c</td></tr></table>")
    out = utils.get_table()
    assert utils.colcount == 1001 and out["table_content"][0][999:] == ["a", "b"]


def test_repeated_extraction_is_equal():
    utils = table("<table><tr><td rowspan=3>a</td><td>b</td></tr><tr><td>c</td></tr></table>")
    assert utils.get_table() == utils.get_table()


def test_max_char_count():
    assert table("<table></table>").extract_max_char_count([["ab", ""], ["a", "", "xyz"], []]) == [2, 0, 3]
    assert table("<table></table>").extract_max_char_count([]) == []


def test_deeply_nested_tables_survive():
    res = run_capped("""
        from parsel import Selector
        from vorn_tavrine.loader.html.utils.table_utils import TableUtils
        html = "<table><tr><td>" * 5000 + "x" + "</td></tr></table>" * 5000
        out = TableUtils(Selector(text=html).css("table")[0]).get_table()
        print(len(out["table_content"]))
    """, timeout=120)
    assert_survives(res)
    assert res.returncode == 0, res.stderr and res.stdout.strip() == "1"


@pytest.mark.parametrize(
    ("row", "widths", "line"),
    [
        (["a", "bb"], [3, 2], "| a   | bb |\n"),
        (["a", "bb"], None, "| a | bb |\n"),
        (["a", "bb", "c"], [1], "| a | bb | c |\n"),
        (["long"], [1], "| long |\n"),
        ([], [], "||\n"),
    ],
)
def test_print_row(row, widths, line):
    assert TableUtils.print_row(row, widths) == line


@pytest.mark.parametrize(("widths", "line"), [([3, 2], "|-----|----|\n"), ([], "||\n"), ([0], "|--|\n")])
def test_print_table_separator(widths, line):
    assert TableUtils.print_table_separator(widths) == line


def mapping(types, rows, widths=None):
    widths = widths or [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    return {"table_meta": {"table_row_type": types, "max_char_count_per_column": widths}, "table_content": rows}


H, B, F = "header", "body", "footer"


@pytest.mark.parametrize(
    ("types", "texts"),
    [
        ([H, B, B], ["| h |\n|---|\n| b |\n| c |\n"]),
        ([H, H, B], ["| h |\n| b |\n|---|\n| c |\n"]),
        ([H, B, H, B], ["| h |\n|---|\n| b |\n", "| c |\n|---|\n| d |\n"]),
        ([H, F, B], ["| h |\n|---|\n| c |\n| b |\n"]),
        ([F, B], ["| Data 1 |\n|--------|\n| b      |\n| h      |\n"]),
        ([H, F, B, H, B], ["| h |\n|---|\n| c |\n| b |\n", "| d |\n|---|\n| e |\n| b |\n"]),
        ([H], ["| h |\n"]),
    ],
)
def test_convert_to_texts(types, texts):
    rows = [[x] for x in "hbcde"[: len(types)]]
    assert TableUtils.convert_to_texts(mapping(types, rows)) == texts


def test_generated_header_widens_the_columns():
    table_mapping = mapping([B], [["x"] * 11])
    TableUtils.convert_to_texts(table_mapping)
    widths = table_mapping["table_meta"]["max_char_count_per_column"]
    assert widths[:9] == [6] * 9 and widths[9:] == [7, 7]
    assert TableUtils.convert_to_texts(table_mapping) == TableUtils.convert_to_texts(table_mapping)


def test_convert_to_texts_of_an_empty_and_a_failed_table():
    assert TableUtils.convert_to_texts(mapping([], [[]], [])) == [""]
    with pytest.raises(KeyError):
        TableUtils.convert_to_texts({"table_meta": {}, "table_content": []})


# A table of the page's own selectors has its cells read from the parse tree;
# the library's selectors (parsel's own class) are asked child by child. Both
# give the same table.
ODD_CELLS = [
    "plain", "  spaced \n text  ", "a<!-- note -->b", "<b>bold</b> and <i>it<u>al</u></i>", "x &lt;b&gt; y",
    "1 &lt; 2 &amp;&amp; 3 &gt; 2", "<script>var a = '<td>';</script>after", "<style>p{}</style>", "a<br>b",
    "<table><tr><td>inner <script>x</script></td></tr></table>tail", "<span>&nbsp;</span>", "日本語 <em>強調</em>",
    "<svg><circle r='1'/></svg>", "<a href='/x'>link</a> text", "<p>one</p><p>two</p>", "<!--only-->", "",
    "<img src='/i.png' alt='pic'>", "<div><table><tr><td>deep</td></tr></table></div>",
]


def test_cells_read_from_the_tree_equal_the_library_selectors():
    from scrapy import Selector as PageSelector

    rows = "".join(f"<tr><td>{cell}</td><th colspan=2>{cell}</th></tr>" for cell in ODD_CELLS)
    html = f"<html><body><table><thead><tr><th>h</th></tr></thead>{rows}</table></body></html>"
    from_tree = TableUtils(PageSelector(text=html).css("table")[0]).get_table()
    asked = TableUtils(Selector(text=html).css("table")[0]).get_table()
    assert from_tree == asked
    assert len(from_tree["table_content"]) == len(ODD_CELLS) + 1
