"""Ruled-table PDFs drawn with PyMuPDF at known positions, for the table loaders."""

from __future__ import annotations

from pathlib import Path

import pymupdf


def draw_table(page, left, top, widths, height, rows, fontsize=9, fontname="helv", shaded=False):
    """A grid of ruling lines with `rows` of cell texts ("" for none); returns the grid's rectangle."""
    right = left + sum(widths)
    bottom = top + height * len(rows)
    if shaded:  # a filled box behind the whole table
        page.draw_rect(pymupdf.Rect(left - 6, top - 6, right + 6, bottom + 6), color=None, fill=(0.9, 0.9, 0.9))
    for r in range(len(rows) + 1):
        page.draw_line((left, top + r * height), (right, top + r * height), width=0.5)
    x = left
    for w in [0] + list(widths):
        x += w
        page.draw_line((x, top), (x, bottom), width=0.5)
    for r, row in enumerate(rows):
        x = left
        for w, text in zip(widths, row):
            if text:
                size = fontsize
                if isinstance(text, tuple):
                    text, size = text
                page.insert_text((x + 3, top + r * height + height - 5), text, fontsize=size, fontname=fontname)
            x += w
    return pymupdf.Rect(left, top, right, bottom)


def saved(doc, path: Path) -> str:
    """Saves the document at `path` and closes it; gives the path as a string."""
    doc.save(str(path))
    doc.close()
    return str(path)


def ruled_tables_pdf(path: Path) -> str:
    """Page 1: a heading, a shaded table of 3 x 3 with a two-line cell and an empty cell, a paragraph,
    and a ruled grid whose cells are all empty. Page 2: a table of one row."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    page.insert_text((72, 60), "Quarterly figures", fontsize=16, fontname="hebo")
    draw_table(page, 72, 100, [120, 100, 100], 30,
               [["Region", "Units", "Revenue"], ["North", "1,204", ""], ["South", "877", "12.50"]], shaded=True)
    # A second line in the first header cell, drawn by hand so the cell holds two lines.
    page.insert_text((75, 113), "Sales", fontsize=7)
    page.insert_text((72, 260), "Figures are unaudited and rounded.", fontsize=10)
    draw_table(page, 72, 320, [80, 80], 20, [["", ""], ["", ""]])
    second = doc.new_page(width=612, height=792)
    draw_table(second, 100, 100, [100, 100], 25, [["Total", "2,081"]])
    second.insert_text((100, 200), "End of report.", fontsize=10)
    return saved(doc, path)


def sized_words_pdf(path: Path) -> str:
    """One page, one table: cells hold words of sizes 10, 10, 12, 20 and 24 (the paragraph size is 10)."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    draw_table(page, 72, 100, [150, 150], 40,
               [[("alpha", 10), ("beta", 10)], [("gamma", 12), ("delta", 20)], [("HUGE", 24), ""]])
    return saved(doc, path)


def page_widths_pdf(path: Path, widths) -> str:
    doc = pymupdf.open()
    for width in widths:
        page = doc.new_page(width=width, height=300)
        draw_table(page, 20, 20, [60, 60], 20, [["a", "b"]])
    return saved(doc, path)


def rect_ruled_pdf(path: Path) -> str:
    """A table ruled with thin filled rectangles (0.5 units) inside a shaded rectangle, drawn as "re"."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    page.insert_text((80, 420), "left", fontsize=10)
    page.insert_text((180, 420), "right", fontsize=10)
    ops = ["q 0.85 g 60 340 230 80 re f Q"]
    ops += [f"q 0 g 70 {y} 200 0.5 re f Q" for y in (360, 380, 400)]
    ops += [f"q 0 g {x} 360 0.5 40.5 re f Q" for x in (70, 170, 270)]
    append_ops(doc, page, ops)
    return saved(doc, path)


def append_ops(doc, page, ops):
    """Appends raw content-stream operators to the page."""
    xref = page.get_contents()[0]
    doc.update_stream(xref, doc.xref_stream(xref) + ("\n" + "\n".join(ops) + "\n").encode())


def thick_rulings_pdf(path: Path) -> str:
    """A 3 x 3 table ruled with filled rectangles 1.5 units thick (2.5 for the outer rules), on a
    shaded box; PDF y grows upwards, so the table spans y 600 to 690."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    rows = [["Region", "Units", "Revenue"], ["North", "1,204", "88.10"], ["South", "877", "12.50"]]
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            page.insert_text((84 + c * 100, 792 - 690 + r * 30 + 20), text, fontsize=10)
    ops = ["q 0.9 g 70 590 320 110 re f Q"]
    for n, y in enumerate((600, 630, 660, 690)):
        thick = 2.5 if n in (0, 3) else 1.5
        ops.append(f"q 0 g 80 {y - thick / 2} 300 {thick} re f Q")
    for n, x in enumerate((80, 180, 280, 380)):
        thick = 2.5 if n in (0, 3) else 1.5
        ops.append(f"q 0 g {x - thick / 2} 600 {thick} 90 re f Q")
    append_ops(doc, page, ops)
    return saved(doc, path)


def stream_gap_pdf(path: Path) -> str:
    """A table without rulings whose second data row has no Q3 and Q4 figures."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    page.insert_text((72, 60), "Sales by quarter", fontsize=12)
    rows = [["Year", "Q1", "Q2", "Q3", "Q4", "Total"],
            ["2007", "100.2", "98", "101", "99", "398.2"],
            ["2008", "120.9", "106", "", "", "226.8"],
            ["2009", "99.5", "97", "96", "93", "385.5"]]
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            if text:
                page.insert_text((72 + c * 70, 100 + r * 16), text, fontsize=10)
    return saved(doc, path)


def tight_rows_pdf(path: Path) -> str:
    """A ruled table of rows 11 units high whose second row is set low: its glyph boxes reach
    about one unit past the row's bottom rule."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    left, top, width, height = 72, 100, 90, 11
    rows = [["Name", "Score"], ["Ada", "97"], ["Brian", "88"]]
    for r in range(len(rows) + 1):
        page.draw_line((left, top + r * height), (left + 2 * width, top + r * height), width=0.5)
    for c in range(3):
        page.draw_line((left + c * width, top), (left + c * width, top + len(rows) * height), width=0.5)
    for r, row in enumerate(rows):
        baseline = top + r * height + (height - 0.3 if r == 1 else height - 2.5)
        for c, text in enumerate(row):
            page.insert_text((left + c * width + 3, baseline), text, fontsize=9)
    return saved(doc, path)


def framed_table_pdf(path: Path) -> str:
    """A page frame with a band for the heading (a table of two cells to pdfplumber) around a ruled
    2 x 2 table and a note."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    page.draw_rect(pymupdf.Rect(36, 36, 576, 756), color=(0, 0, 0), width=1)
    page.draw_line((36, 96), (576, 96), width=1)
    page.insert_text((72, 80), "Inventory", fontsize=14)
    draw_table(page, 72, 120, [120, 80], 24, [["Bolts", "1,200"], ["Nuts", "950"]])
    page.insert_text((72, 220), "Counted on the first of the month.", fontsize=10)
    return saved(doc, path)


def figure_tables_pdf(path: Path, depth: int = 1) -> str:
    """Two ruled tables and a line of text drawn inside a form XObject placed on the page (inside
    `depth` nested ones; 0 draws them on the page itself), and a line on the page after it."""
    doc = pymupdf.open()
    drawn = doc.new_page(width=612, height=792)
    draw_table(drawn, 72, 100, [100, 100], 24, [["Item", "Cost"], ["Pen", "1.20"]])
    draw_table(drawn, 72, 200, [100, 100], 24, [["Code", "Place"], ["A7", "Shelf"]])
    drawn.insert_text((72, 300), "Prices include tax.", fontsize=10)
    for _ in range(depth):
        source, doc = doc, pymupdf.open()
        page = doc.new_page(width=612, height=792)
        page.show_pdf_page(page.rect, source, 0)
        source.close()
    # In a font of its own: Helvetica inserted again beside a placed page comes out without widths.
    doc[0].insert_text((72, 400), "Page footnote", fontsize=10, fontname="tiro")
    return saved(doc, path)
