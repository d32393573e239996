"""The pdfminer word loader and the three PDF table loaders against their
libraries on the same files, in one run:
python bench/bench_pdf_tables.py [pages] [repeats].

- the word loader against pdfminer.six's `extract_pages` walked to every
  character (the layout analysis alone);
- the pdfplumber loader and the text-injected loader against pdfplumber's
  `extract_tables` on every page (the text-injected loader also reads the words:
  its floor is both);
- the tabula loader against tabula-py's `read_pdf` of the same pages, one call
  per page and one call for all pages;
on a generated PDF of ruled tables (`pages` pages, 100 by default) and on the
corpus table PDFs. Each line gives the loader's time, the library's and the
ratio (best of `repeats`, 2 by default, the library timed first).

Scale: one ruled table of 100 x 100 cells through the pdfplumber loader
(pdfminer.six's default layout analysis, which the word loader runs, groups
the 10,000 cell texts pairwise and does not finish such a page in 3 GB, so the
text-injected loader's refill is timed on its own: tables of 2,500 to 40,000
cells with one word per cell, time per cell); one page of 10,000 and 30,000
words through the word loader beside pdfminer.six alone.
"""

from __future__ import annotations

import random
import sys
from pathlib import Path

import pdfplumber
import pymupdf
import tabula
from pdfminer.high_level import extract_pages
from pdfminer.layout import LTTextContainer
from make_bench_pdf import rule_grid
from timing import best_of

from vorn_tavrine.loader.pdf import PDFMinerWordLoader, PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader

OUT_DIR = Path(__file__).resolve().parent / "out"
ROOT = Path(__file__).resolve().parents[1]
CORPUS = next((p / "shared" / "corpus" / "pdf" for p in (ROOT.parent, ROOT.parents[1])
               if (p / "shared" / "corpus" / "pdf").is_dir()), None)
CORPUS_TABLES = ["WARN-Report-for-7-1-2015-to-03-25-2016.pdf", "nics-background-checks-2015-11-rotated.pdf",
                 "senate-expenditures.pdf", "la-precinct-bulletin-2014-p1.pdf"]


def ruled_table(page, left, top, rows, cols, width, height, rng, fontsize=8):
    rule_grid(page, left, top, rows, cols, width, height)
    for r in range(rows):
        for c in range(cols):
            text = f"Col {c + 1}" if r == 0 else f"{rng.randint(0, 99999):,} {rng.choice('abcdef')}"
            page.insert_text((left + c * width + 2, top + r * height + height - 3), text, fontsize=fontsize)


def table_pdf(pages: int) -> str:
    path = OUT_DIR / f"tables-{pages}.pdf"
    if path.exists():
        return str(path)
    rng = random.Random(0)
    doc = pymupdf.open()
    for n in range(pages):
        page = doc.new_page(width=612, height=792)
        page.insert_text((72, 50), f"Statement {n + 1}: figures by region and quarter", fontsize=12)
        ruled_table(page, 72, 80, 30, 5, 90, 16, rng)
        page.insert_text((72, 620), "Figures are unaudited. " * 4, fontsize=9)
    OUT_DIR.mkdir(exist_ok=True)
    doc.save(str(path))
    return str(path)


def many_words_pdf(words: int) -> str:
    path = OUT_DIR / f"words-{words}.pdf"
    if path.exists():
        return str(path)
    doc = pymupdf.open()
    per_line, lines = 25, -(-words // 25)
    height = 20 + lines * 2.2
    page = doc.new_page(width=1400, height=height)
    for line in range(lines):
        text = " ".join(f"w{(line * per_line + k) % 997}" for k in range(per_line))
        page.insert_text((10, 15 + line * 2.2), text, fontsize=2)
    OUT_DIR.mkdir(exist_ok=True)
    doc.save(str(path))
    return str(path)


def big_table_pdf() -> str:
    path = OUT_DIR / "table-10000-cells.pdf"
    if path.exists():
        return str(path)
    doc = pymupdf.open()
    page = doc.new_page(width=2100, height=2100)
    ruled_table(page, 20, 20, 100, 100, 20.5, 20.5, random.Random(1), fontsize=3)
    OUT_DIR.mkdir(exist_ok=True)
    doc.save(str(path))
    return str(path)


def pdfminer_walk(path):
    n = 0
    for page in extract_pages(path):
        for obj in page:
            if isinstance(obj, LTTextContainer):
                for line in obj:
                    if isinstance(line, LTTextContainer):
                        for _ in line:
                            n += 1
    return n


def plumber_tables(path):
    with pdfplumber.open(path) as pdf:
        out = []
        for page in pdf.pages:
            out += page.extract_tables()
            page.close()
        return out


def tabula_per_page(path):
    with pdfplumber.open(path) as pdf:
        count = len(pdf.pages)
    return [tabula.read_pdf(path, pages=n, output_format="json", multiple_tables=True) for n in range(1, count + 1)]


def refill_per_cell(side: int) -> float:
    """Seconds per cell of the word refill of one side x side table, one word per cell."""
    from vorn_tavrine.model.element import Element
    from vorn_tavrine.model.element_metadata import ElementMetadata

    class Table:
        bbox = (0, 0, side * 10, side * 10)
        cells = [(c * 10, r * 10, c * 10 + 10, r * 10 + 10) for c in range(side) for r in range(side)]

    base = {"source": "b.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    words = [Element(text=f"{r}.{c}", metadata=ElementMetadata(**base, page_number=1, font_size=9,
                                                                 coordinates=[c * 10 + 2, c * 10 + 8, r * 10 + 8,
                                                                              r * 10 + 2]))
             for r in range(side) for c in range(side)]
    loader = TextInjectPDFPlumberLoader()
    seconds, _ = best_of(2, lambda: loader._inject_text_to_table([["?"] * side for _ in range(side)], Table(),
                                                                  words, 1))
    return seconds / (side * side)


def line(label, ours, theirs):
    print(f"  {label:<44} {ours:8.2f} s   library {theirs:8.2f} s   ratio {ours / theirs:5.2f}")


def pair(repeats, ours, theirs):
    library, _ = best_of(repeats, theirs)
    loader, result = best_of(repeats, ours)
    return loader, library, result


def run(path, repeats, label, with_words=True, with_tabula=True):
    print(f"{label}:")
    if with_words:
        words, walk, _ = pair(repeats, lambda: PDFMinerWordLoader().load(path), lambda: pdfminer_walk(path))
        line("word loader / extract_pages", words, walk)
    plumber, tables, result = pair(repeats, lambda: PDFPlumberLoader().load(path), lambda: plumber_tables(path))
    line(f"pdfplumber loader ({len(result)} tables) / extract_tables", plumber, tables)
    if with_words:
        inject, _, result = pair(repeats, lambda: TextInjectPDFPlumberLoader().load(path), lambda: None)
        line(f"text-injected loader ({len(result)}) / extract_tables", inject, tables)
        line("text-injected loader / extract_tables + extract_pages", inject, tables + walk)
    if with_tabula:
        tab, per_page, result = pair(repeats, lambda: TabulaLoader().load(path), lambda: tabula_per_page(path))
        whole, _ = best_of(repeats, lambda: tabula.read_pdf(path, pages="all", multiple_tables=True))
        line(f"tabula loader ({len(result)}) / read_pdf per page", tab, per_page)
        line("tabula loader / read_pdf of all pages", tab, whole)


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    tabula.read_pdf(table_pdf(1), pages=1)  # the JVM starts once, outside the timings
    run(table_pdf(pages), repeats, f"generated, {pages} pages of one 30 x 5 table")
    for name in CORPUS_TABLES:
        if CORPUS is not None and (CORPUS / name).is_file():
            run(str(CORPUS / name), repeats, name)
    run(big_table_pdf(), 1, "one ruled table of 100 x 100 cells", with_words=False, with_tabula=False)
    print("word refill of one table, one word per cell:")
    for side in (50, 100, 200):
        print(f"  {side * side:>6,} cells: {refill_per_cell(side) * 1e6:6.2f} us per cell")
    for words in (10_000, 30_000):
        path = many_words_pdf(words)
        ours, walk, result = pair(1, lambda: PDFMinerWordLoader().load(path), lambda: pdfminer_walk(path))
        line(f"word loader, one page of {len(result):,} words", ours, walk)


if __name__ == "__main__":
    main()
