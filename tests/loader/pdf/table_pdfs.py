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
    doc.save(str(path))
    doc.close()
    return str(path)


def sized_words_pdf(path: Path) -> str:
    """One page, one table: cells hold words of sizes 10, 10, 12, 20 and 24 (the paragraph size is 10)."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    draw_table(page, 72, 100, [150, 150], 40,
               [[("alpha", 10), ("beta", 10)], [("gamma", 12), ("delta", 20)], [("HUGE", 24), ""]])
    doc.save(str(path))
    doc.close()
    return str(path)


def page_widths_pdf(path: Path, widths) -> str:
    doc = pymupdf.open()
    for width in widths:
        page = doc.new_page(width=width, height=300)
        draw_table(page, 20, 20, [60, 60], 20, [["a", "b"]])
    doc.save(str(path))
    doc.close()
    return str(path)


def rect_ruled_pdf(path: Path) -> str:
    """A table ruled with thin filled rectangles (0.5 units) inside a shaded rectangle, drawn as "re"."""
    doc = pymupdf.open()
    page = doc.new_page(width=612, height=792)
    page.insert_text((80, 420), "left", fontsize=10)
    page.insert_text((180, 420), "right", fontsize=10)
    ops = ["q 0.85 g 60 340 230 80 re f Q"]
    ops += [f"q 0 g 70 {y} 200 0.5 re f Q" for y in (360, 380, 400)]
    ops += [f"q 0 g {x} 360 0.5 40.5 re f Q" for x in (70, 170, 270)]
    xref = page.get_contents()[0]
    doc.update_stream(xref, doc.xref_stream(xref) + ("\n" + "\n".join(ops) + "\n").encode())
    doc.save(str(path))
    doc.close()
    return str(path)
