"""XLSX loader on workbooks made to exhaust it: each load runs in a capped child."""

from __future__ import annotations

import zipfile

import openpyxl
import pytest
from capped import assert_survives, run_capped

from vorn_tavrine.loader import loader_utils
from vorn_tavrine.loader.xlsx import OpenpyxlLoader

SHEET = "xl/worksheets/sheet1.xml"
MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


SHARED_STRINGS = (f'<sst xmlns="{MAIN_NS}" count="2" uniqueCount="2"><si><t>first</t></si><si><t>last</t></si></sst>')
SHARED_STRINGS_TYPE = ('<Override PartName="/xl/sharedStrings.xml" '
                       'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')


def workbook_with_sheet(tmp_path, sheet_data: str, merges: str = "", name: str = "book.xlsx") -> str:
    """A workbook whose shared strings are ["first", "last"] and whose first
    sheet holds the given XML."""
    plain = tmp_path / "plain.xlsx"
    openpyxl.Workbook().save(plain)
    xml = f'<worksheet xmlns="{MAIN_NS}"><sheetData>{sheet_data}</sheetData>{merges}</worksheet>'
    path = tmp_path / name
    with zipfile.ZipFile(plain) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == SHEET:
                data = xml.encode()
            elif info.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", SHARED_STRINGS_TYPE.encode() + b"</Types>")
            dst.writestr(info.filename, data)
        dst.writestr("xl/sharedStrings.xml", SHARED_STRINGS)
    return str(path)


def load_in_child(path: str, *, settings: str = "") -> tuple[str, str]:
    """Loads the workbook in a capped child; returns (outcome, message)."""
    result = run_capped(f"""
        from vorn_tavrine.loader import loader_utils
        from vorn_tavrine.loader.xlsx import OpenpyxlLoader
        {settings}
        try:
            elements = OpenpyxlLoader().load({path!r})
        except Exception as exc:
            print("error", type(exc).__name__, exc, sep="|")
        else:
            print("ok", len(elements[0]["metadata"]["raw_table"]), sep="|")
    """)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    outcome, *rest = result.stdout.strip().split("|")
    return outcome, "|".join(rest)


def merge(*refs: str) -> str:
    return "<mergeCells>" + "".join(f'<mergeCell ref="{r}"/>' for r in refs) + "</mergeCells>"


@pytest.mark.parametrize(("sheet_data", "merges", "message"), [
    # a grid sized by the file
    ('<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>', merge("A1:XFD1048576"),
     "The merged range A1:XFD1048576 in 'xl/worksheets/sheet1.xml' of"),
    ('<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>', "",
     "would make a grid of 1048576 rows and 16384 columns, more than the limit of 10000000 cells"),
    ('<row r="2000000"><c r="A2000000"><v>1</v></c></row>', "",
     "holds a value at row 2000000, column 1, outside the sheet's 1048576 rows and 16384 columns"),
    # values the reader would take silently
    ('<row r="1"><c r="A1" t="s"><v>-1</v></c></row>', "", "refers to the shared string -1"),
    ('<row r="1"><c r="A0"><v>5</v></c></row>', "", "holds a value at row 0, column 1"),
    ('<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>'
     '<row r="2"><c r="B2" t="inlineStr"><is><t>b</t></is></c></row>', merge("A1:B2", "B2:C3"),
     "the merged ranges A1:B2 and B2:C3 overlap, and the anchor B2 of the second lost its value"),
])
def test_hostile_sheets_are_refused_with_a_clear_error(sheet_data, merges, message, tmp_path):
    outcome, text = load_in_child(workbook_with_sheet(tmp_path, sheet_data, merges))
    assert outcome == "error"
    kind, detail = text.split("|", 1)
    assert kind == "ValueError"
    assert message in detail


def test_sound_neighbours_of_the_hostile_sheets_still_load(tmp_path):
    cases = [
        # index 0 and 1 of the shared strings; a row-wide empty merge; touching ranges
        ('<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v> 0 </v></c></row>', merge("A3:XFD3"),
         [["last", "first"]]),
        ('<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="C1" t="inlineStr"><is><t>c</t></is></c>'
         '</row>', merge("A1:B2", "C1:D2"), [["a", "a", "c", "c"], ["a", "a", "c", "c"]]),
        ('<row r="1"><c r="A1" t="s"><v>-0</v></c></row>', "", [["first"]]),
    ]
    for i, (sheet_data, merges, grid) in enumerate(cases):
        path = workbook_with_sheet(tmp_path, sheet_data, merges, name=f"b{i}.xlsx")
        [element] = OpenpyxlLoader().load(path)
        assert element["metadata"]["raw_table"] == grid, i


def bomb(tmp_path, members: dict[str, int], name="bomb.xlsx") -> str:
    """A valid workbook plus members of zeros that inflate to the given sizes."""
    wb = openpyxl.Workbook()
    wb.active["A1"] = "x"
    plain = tmp_path / "plain.xlsx"
    wb.save(plain)
    path = tmp_path / name
    with zipfile.ZipFile(plain) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as dst:
        for info in src.infolist():
            if info.filename not in members:
                dst.writestr(info.filename, src.read(info))
        block = bytes(1 << 20)
        for member, size in members.items():
            with dst.open(member, "w", force_zip64=True) as out:
                for _ in range(size >> 20):
                    out.write(block)
    return str(path)


def test_a_member_that_inflates_past_the_default_limit_is_refused_before_inflating(tmp_path):
    # an unreferenced member, and one of the workbook's own
    path = bomb(tmp_path, {"xl/sharedStrings.xml": 257 << 20})
    outcome, text = load_in_child(path)
    assert outcome == "error"
    assert text.split("|", 1)[1] == (
        f"The member 'xl/sharedStrings.xml' of {path} inflates to {257 << 20} bytes, more than the limit of "
        f"{256 << 20} bytes a member (loader_utils.MAX_PACKAGE_MEMBER_SIZE).")


def test_the_package_limit_names_the_member_that_passes_it(tmp_path):
    path = bomb(tmp_path, {"xl/media/a.bin": 3 << 20, "xl/media/b.bin": 3 << 20})
    outcome, text = load_in_child(path, settings="loader_utils.MAX_PACKAGE_SIZE = 5 << 20")
    assert outcome == "error"
    assert text.split("|", 1)[1] == (
        f"{path} inflates to more than the limit of {5 << 20} bytes a package (loader_utils.MAX_PACKAGE_SIZE); "
        "the limit is passed at the member 'xl/media/b.bin'.")
    assert load_in_child(path) == ("ok", "1")


def test_limits_are_settings_of_the_loader_helpers(tmp_path, monkeypatch):
    assert (loader_utils.MAX_PACKAGE_MEMBER_SIZE, loader_utils.MAX_PACKAGE_SIZE, loader_utils.MAX_TABLE_CELLS,
            loader_utils.MAX_TABLE_TEXT_SIZE) == (256 << 20, 1 << 30, 10_000_000, 256 << 20)
    wb = openpyxl.Workbook()
    for r in range(1, 5):
        for c in range(1, 4):
            wb.active.cell(r, c, value=f"{r}{c}")
    path = tmp_path / "small.xlsx"
    wb.save(path)
    monkeypatch.setattr(loader_utils, "MAX_TABLE_CELLS", 11)
    with pytest.raises(ValueError, match="Sheet 'Sheet' would make a grid of 4 rows and 3 columns, more than the "
                                         "limit of 11 cells"):
        OpenpyxlLoader().load(str(path))
    monkeypatch.setattr(loader_utils, "MAX_TABLE_CELLS", 12)
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", 40)
    with pytest.raises(ValueError, match=r"Sheet 'Sheet' would render as a table of more than 40 characters"):
        OpenpyxlLoader().load(str(path))
    monkeypatch.setattr(loader_utils, "MAX_TABLE_TEXT_SIZE", 1000)
    assert len(OpenpyxlLoader().load(str(path))[0]["metadata"]["raw_table"]) == 4
    monkeypatch.setattr(loader_utils, "MAX_TABLE_CELLS", -1)
    with pytest.raises(ValueError, match="MAX_TABLE_CELLS must be a non-negative integer, not -1"):
        OpenpyxlLoader().load(str(path))


def test_large_cells_above_many_rows_are_refused_before_rendering(tmp_path):
    # every rendered line would be padded to the 1 MiB of the widest row
    wb = openpyxl.Workbook()
    ws = wb.active
    for c in range(1, 33):
        ws.cell(1, c, value="w" * 32767)
    for r in range(2, 3002):
        ws.cell(r, 1, value=r)
    path = tmp_path / "wide.xlsx"
    wb.save(path)
    outcome, text = load_in_child(str(path))
    assert outcome == "error"
    assert "Sheet 'Sheet' would render as a table of more than 268435456 characters" in text


@pytest.mark.parametrize("layout", [
    "collections.OrderedDict(cells)",  # a mapping of another class
    "{(r, c, 0): v for (r, c), v in cells.items()}",  # keys that are not pairs of integers
    "{f\"{r},{c}\": v for (r, c), v in cells.items()}",
    "{(float(r), c): v for (r, c), v in cells.items()}",
    "{(r, c): v for (r, c), v in cells.items()} | {(1 << 80, 1): cells[(1, 1)]}",
])
def test_a_cell_map_of_another_layout_is_read_through_the_sheet(layout, tmp_path):
    wb = openpyxl.Workbook()
    wb.active["A1"] = "a"
    wb.active["B2"] = "b"
    path = tmp_path / "book.xlsx"
    wb.save(path)
    result = run_capped(f"""
        import collections, openpyxl
        from vorn_tavrine.loader.loader_utils import create_base_element_metadata
        from vorn_tavrine.loader.xlsx import OpenpyxlLoader
        sheet = openpyxl.load_workbook({str(path)!r}, data_only=True).active
        cells = sheet._cells
        sheet._cells = {layout}
        try:
            element = OpenpyxlLoader()._extract_table_element(sheet, create_base_element_metadata("b.xlsx", "xlsx"))
        except Exception as exc:
            print("error", type(exc).__name__)
        else:
            print(element.metadata.raw_table)
    """)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    if layout.startswith("collections"):
        assert result.stdout.strip() == "[['a', ''], ['', 'b']]"
