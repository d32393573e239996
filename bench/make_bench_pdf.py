"""Writes a benchmark PDF: python bench/make_bench_pdf.py [pages] [path].

About 40 text spans a page in a few fonts and sizes, a running header and
footer, a hyperlink now and then, and every tenth page a table of drawn text
(ruled cells, one span per cell).
"""

from __future__ import annotations

import random
import sys
from pathlib import Path

import pymupdf

OUT_DIR = Path(__file__).resolve().parent / "out"
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
         "et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris").split()


def _sentence(rng: random.Random, words: int) -> str:
    return " ".join(rng.choice(WORDS) for _ in range(words))


def rule_grid(page: pymupdf.Page, left: float, top: float, rows: int, cols: int, width: float, height: float) -> None:
    """The rulings of a table of `rows` x `cols` cells of `width` x `height` from (left, top): the row
    lines top down, then the column lines left to right, half a unit thick."""
    for r in range(rows + 1):
        page.draw_line((left, top + r * height), (left + cols * width, top + r * height), width=0.5)
    for c in range(cols + 1):
        page.draw_line((left + c * width, top), (left + c * width, top + rows * height), width=0.5)


def _table(page: pymupdf.Page, rng: random.Random, top: float, rows: int = 6, cols: int = 4) -> float:
    left, width, height = 72.0, 112.0, 16.0
    rule_grid(page, left, top, rows, cols, width, height)
    for r in range(rows):
        for c in range(cols):
            text = f"Col {c + 1}" if r == 0 else f"{rng.randint(0, 99999):,}"
            page.insert_text((left + c * width + 4, top + r * height + 12), text, fontsize=9,
                             fontname="hebo" if r == 0 else "helv")
    return top + rows * height + 12


def floor(path: str) -> int:
    """The engine's own pass over a PDF, the floor of the PDF benches: PyMuPDF's
    text dictionary of every page; gives the count of its blocks."""
    blocks = 0
    with pymupdf.open(path) as doc:
        for page in doc:
            blocks += len(page.get_text("dict")["blocks"])
    return blocks


def make_pdf(path: Path, pages: int = 300, seed: int = 0) -> Path:
    rng = random.Random(seed)
    doc = pymupdf.open()
    for n in range(1, pages + 1):
        page = doc.new_page(width=595.28, height=841.89)
        page.insert_text((72, 36), "Quarterly report - ACME Corporation", fontsize=8, color=(0.3, 0.3, 0.3))
        y = 80.0
        if n % 10 == 1:
            page.insert_text((72, y), f"Chapter {n // 10 + 1}", fontsize=18, fontname="hebo")
            y += 30
        if n % 10 == 5:
            y = _table(page, rng, y) + 8
        while y < 770:
            # A line of one or two spans: plain, bold and coloured runs.
            x = 72.0
            for _ in range(rng.randint(1, 2)):
                text = _sentence(rng, rng.randint(3, 9)) + " "
                bold = rng.random() < 0.15
                font = "hebo" if bold else "helv"
                size = 10.5
                page.insert_text((x, y), text, fontsize=size, fontname=font,
                                 color=(0.7, 0, 0) if rng.random() < 0.05 else (0, 0, 0))
                x += pymupdf.get_text_length(text, fontname=font, fontsize=size)
                if x > 480:
                    break
            if rng.random() < 0.03:
                page.insert_link({"kind": pymupdf.LINK_URI, "from": pymupdf.Rect(70, y - 10, 140, y + 2),
                                  "uri": f"https://example.com/{n}/{int(y)}"})
            y += 14 * rng.choice((1, 2, 2))
        page.insert_text((280, 815), f"Page {n} of {pages}", fontsize=8)
    path.parent.mkdir(parents=True, exist_ok=True)
    doc.save(str(path), garbage=3, deflate=True)
    doc.close()
    return path


def bench_pdf(pages: int = 300) -> Path:
    """The generated PDF of `pages` pages in bench/out, made on first use."""
    path = OUT_DIR / f"bench_{pages}.pdf"
    return path if path.exists() else make_pdf(path, pages)


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    path = Path(sys.argv[2]) if len(sys.argv) > 2 else OUT_DIR / f"bench_{pages}.pdf"
    print(make_pdf(path, pages))


if __name__ == "__main__":
    main()
