"""The flat HTML loader's table builder: grids, spans, row types, splitting, media."""

from __future__ import annotations

import copy

import pytest

from capped import assert_survives, run_capped
from vorn_tavrine.loader.html.utils.flat_table_utils import FlatTableUtils
from vorn_tavrine.model import Element

HEAD = {"source": "s", "source_type": "html", "loaded_datetime": "t"}


def cell(text, tag="td", **spans):
    return Element(text=text, metadata={**HEAD, "html_tags": [tag], **{k: str(v) for k, v in spans.items()}})


def row(*cells, section=None):
    tags = [section, "tr"] if section else ["tr"]
    return Element(text="", metadata={**HEAD, "html_tags": tags, "row_item": list(cells)})


def grid(rows):
    utils = FlatTableUtils()
    return utils._extract_table(rows), utils


def test_fields():
    utils = FlatTableUtils()
    assert vars(utils) == {"colcount": 0, "rowspans": {}}


@pytest.mark.parametrize(
    ("rows", "expected"),
    [
        ([row(cell("A"), cell("B")), row(cell("C"), cell("D"))], [["A", "B"], ["C", "D"]]),
        ([row(cell("A", rowspan=2), cell("B")), row(cell("C"))], [["A", "B"], ["A", "C"]]),
        ([row(cell("A", colspan=2)), row(cell("B"), cell("C"))], [["A", "A"], ["B", "C"]]),
        ([row(cell("A", colspan=3))], [["A"]]),
        ([row(cell("A", rowspan=2, colspan=2), cell("B")), row(cell("C"))], [["A", "A", "B"], ["A", "A", "C"]]),
        ([row(cell("A", rowspan=0), cell("B")), row(cell("C")), row(cell("D"))], [["A", "B"], ["A", "C"], ["A", "D"]]),
        ([row(cell("A", colspan=0), cell("B")), row(cell("C"), cell("D"), cell("E"))],
         [["A", "A", "A"], ["C", "D", "E"]]),
        ([row(cell("A", rowspan=5)), row(cell("B"))], [["A", ""], ["A", "B"]]),
        ([row(cell("A"), cell("B", colspan=3)), row(cell("C"), cell("D"))], [["A", "B"], ["C", "D"]]),
        ([row(cell("X"), cell("A", rowspan=2)), row(cell("C", colspan=2))], [["X", "A"], ["C", "C"]]),
        ([row(cell("A", rowspan=2), cell("B")), row(), row(cell("C"), cell("D"))], [["A", "B"], ["A", ""], ["C", "D"]]),
        ([row(cell("A", rowspan=" 2 "), cell("B")), row(cell("C"))], [["A", "B"], ["A", "C"]]),
        ([row(cell("A", rowspan=-1), cell("B")), row(cell("C"), cell("D"))], [["", "B"], ["C", "D"]]),
        ([], []),
    ],
)
def test_grid(rows, expected):
    assert grid(rows)[0] == expected


def test_bad_last_colspan_stops_the_filling(capsys):
    table, utils = grid([row(cell("A"), cell("B", colspan="x")), row(cell("C"), cell("D"))])
    assert table == [["A", ""], ["", ""]]
    assert capsys.readouterr().out.startswith("Error in _populate_table: ")


@pytest.mark.parametrize("rows", [
    [row(cell("A", rowspan="abc"))],
    [row(cell("A", colspan="2.5"), cell("B"))],
    [row(cell("A", colspan=""), cell("B"))],
    [Element(text="", metadata={**HEAD, "html_tags": ["tr"]})],
    [],
])
def test_sizing_errors_give_no_table(capsys, rows):
    assert FlatTableUtils().generate_tables(rows) == []
    assert capsys.readouterr().out.startswith("Error in generate_elements: ")


def test_spans_are_capped_as_browsers_cap_them():
    table, utils = grid([row(cell("A", colspan=10**9), cell("B")), row(cell("C", rowspan=10**12))])
    assert utils.colcount == 1001 and len(table[0]) == 1001
    assert table[0][:1000] == ["A"] * 1000 and table[0][1000] == "B" and table[1][0] == "C"
    _, utils = grid([row(cell("A", rowspan=99999))])
    assert utils.rowspans == {0: 65533}  # capped at 65,534 rows, one of them used


def test_hostile_spans_do_not_size_the_grid():
    result = run_capped("""
        from vorn_tavrine.loader.html.utils.flat_table_utils import FlatTableUtils
        from vorn_tavrine.model import Element
        H = {"source": "s", "source_type": "html", "loaded_datetime": "t"}
        cells = [Element(text="x", metadata={**H, "html_tags": ["td"], "colspan": "99999999999",
                                             "rowspan": "99999999999"}) for _ in range(3)]
        rows = [Element(text="", metadata={**H, "html_tags": ["tr"], "row_item": cells}) for _ in range(20)]
        tables = FlatTableUtils().generate_tables(rows)
        print(len(tables), len(tables[0][0]))
    """, timeout=60, memory=2 << 30)
    assert_survives(result)
    assert result.returncode == 0, result.stderr
    count, width = result.stdout.split()
    assert count == "1" and int(width) < 3000  # 1,001 columns plus the open row spans


@pytest.mark.parametrize(
    ("rows", "types"),
    [
        ([row(cell("A"), section="thead")], ["header"]),
        ([row(cell("A", "th"), section="tfoot")], ["footer"]),
        ([row(cell("A", "th"), cell("B", "th"))], ["header"]),
        ([row(cell("A", "th"), cell("B", "th"), section="tbody")], ["header"]),
        # a row label does not make a header row, and an empty row is a body row
        ([row(cell("A", "th"), cell("1"))], ["body"]),
        ([row()], ["body"]),
        ([row(cell("A"))], ["body"]),
    ],
)
def test_row_types(rows, types):
    assert FlatTableUtils()._extract_table_row_type(rows) == types


def test_table_with_row_labels_keeps_its_rows():
    rows = [row(cell("", "th"), cell("2023", "th"), cell("2024", "th")),
            row(cell("Sales", "th"), cell("1"), cell("2")),
            row(cell("Costs", "th"), cell("3"), cell("4"))]
    assert FlatTableUtils().generate_tables(rows) == [[["", "2023", "2024"], ["Sales", "1", "2"], ["Costs", "3", "4"]]]


def split(types, width=1):
    utils = FlatTableUtils()
    rows = [[f"{t}{i}"] * width for i, t in enumerate(types)]
    return utils._parse_table_data(rows, list(types))


@pytest.mark.parametrize(
    ("types", "tables"),
    [
        (["header", "body", "body"], [[["header0"], ["body1"], ["body2"]]]),
        (["body", "body"], [[["Data 1"], ["body0"], ["body1"]]]),
        (["header", "header", "body"], [[["header0\nheader1"], ["body2"]]]),
        (["header", "body", "header", "body"], [[["header0"], ["body1"]], [["header2"], ["body3"]]]),
        (["header", "footer", "body", "body"], [[["header0"], ["body2"], ["body3"], ["footer1"]]]),
        (["header", "body", "footer", "header", "body"],
         [[["header0"], ["body1"], ["footer2"]], [["header3"], ["body4"]]]),
        (["footer", "body"], [[["Data 1"], ["body1"], ["footer0"]]]),
    ],
)
def test_splitting(types, tables):
    assert split(types) == tables


def test_generated_header_grows_both_lists_and_header_merge_pairs_cells():
    utils = FlatTableUtils()
    rows, types = [["a", "b"], ["c", "d"]], ["body", "body"]
    assert utils._parse_table_data(rows, types) == [[["Data 1", "Data 2"], ["a", "b"], ["c", "d"]]]
    assert rows[0] == ["Data 1", "Data 2"] and types == ["header", "body", "body"]
    merged = utils._parse_table_data([["", "B", "x"], ["x", ""]], ["header", "header"])
    assert merged == [[["\nx", "B\n"]]]


def test_generate_tables_leaves_its_input_alone_and_repeats():
    rows = [row(cell("A", "th"), cell("B", "th"), section="thead"), row(cell("a", rowspan=2), cell("b")),
            row(cell("c"))]
    before = copy.deepcopy(rows)
    utils = FlatTableUtils()
    first = utils.generate_tables(rows)
    assert first == [[["A", "B"], ["a", "b"], ["a", "c"]]]
    assert utils.generate_tables(rows) == first and rows == before


def test_overridden_steps_are_used():
    calls = []

    class Tracing(FlatTableUtils):
        def _populate_table_cell(self, table, value, row, col, rowspan, colspan):
            calls.append((value, row, col, rowspan, colspan))
            super()._populate_table_cell(table, value.upper(), row, col, rowspan, colspan)

        def _update_col_count(self, row_cells, prev_rowspans):
            calls.append(("width", len(row_cells), list(prev_rowspans)))
            super()._update_col_count(row_cells, prev_rowspans)

    rows = [row(cell("a", rowspan=2), cell("b")), row(cell("c"))]
    assert Tracing().generate_tables(rows) == [[["Data 1", "Data 2"], ["A", "B"], ["A", "C"]]]
    assert calls == [("width", 2, []), ("width", 1, [1]), ("a", 0, 0, 2, 1), ("b", 0, 1, 1, 1), ("c", 1, 1, 1, 1)]


def test_populate_table_cell_records_spans_inside_the_grid_only():
    utils = FlatTableUtils()
    table = [["", ""], ["", ""]]
    utils._populate_table_cell(table, "x", 1, 1, 5, 5)
    assert table == [["", ""], ["", "x"]] and utils.rowspans == {1: 5}
    utils._populate_table_cell(table, "y", 0, -3, 1, 4)
    assert table == [["y", ""], ["", "x"]]


def test_filter_table():
    a = Element(text="", metadata={**HEAD, "html_tags": ["thead", "tr"]})
    b = Element(text="", metadata={**HEAD, "html_tags": ["tr"]})
    c = Element(text="", metadata={**HEAD, "html_tags": ["td"]})
    d = Element(text="", metadata=HEAD)
    rows, others = FlatTableUtils().filter_table([a, b, c, d])
    assert rows == [a, b] and others == [c, d] and rows[0] is a


def image(media_id):
    return Element(text=f"[{media_id}]", metadata={**HEAD, "html_tags": ["img"],
                                                   "media": [{"media_id": media_id, "media_content": "u"}]})


def test_table_media():
    table = Element(text="| a [m1] |", structure="table", metadata={**HEAD, "media": [{"media_id": "m0"}]})
    paragraph = Element(text="not in it", metadata=HEAD)
    img = image("m1")
    updated, images = FlatTableUtils().find_and_update_table_media(table, [img, paragraph, img])
    assert images == [img] and images[0] is img
    assert updated.metadata.media == [{"media_id": "m0"}, {"media_id": "m1", "media_content": "u"}]
    assert table.metadata.media == [{"media_id": "m0"}]


def test_table_media_takes_only_elements_with_media():
    table = Element(text="| a |", metadata=HEAD)
    blank = Element(text="", metadata=HEAD)  # found in every table text, but carries no media
    empty_media = Element(text="", metadata={**HEAD, "media": []})
    updated, images = FlatTableUtils().find_and_update_table_media(table, [blank, empty_media])
    assert images == [empty_media] and updated.metadata.media == []
    updated, images = FlatTableUtils().find_and_update_table_media(table, [blank])
    assert images == [] and "media" not in updated.metadata.model_dump()
