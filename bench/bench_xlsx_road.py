"""The spreadsheet road on generated workbooks: python bench/bench_xlsx_road.py [repeats] [rows].

Two workbooks of `rows` rows (default 5,000): numbers and short words in
printable ASCII, and text with accents, wide letters, emoji and line breaks.
The road (`OpenpyxlLoader.load`, `XLSXParser.parse`, `TableChunker.chunk` on
every table) beside openpyxl reading the workbook (`load_workbook(data_only=True)`
and every sheet's `iter_rows(values_only=True)`), the floor: the ratio per
workbook and of the totals. The road runs twice: as it is, and with the table
library rendering every table (its function wrapped, so that the direct
rendering stands aside), which is the road before the direct rendering served
such tables; both give the same chunks. The floor and the road are timed in
turn, best of the repeats each.
"""

from __future__ import annotations

import random
import sys
import tempfile
from pathlib import Path

import openpyxl
import tabulate

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import best_of  # noqa: E402

from vorn_tavrine.chunker.table import TableChunker  # noqa: E402
from vorn_tavrine.loader.xlsx import OpenpyxlLoader  # noqa: E402
from vorn_tavrine.parser.document.xlsx_parser import XLSXParser  # noqa: E402

WORDS = ["alpha", "beta", "gamma", "delta", "42", "3.14", "007", "x|y"]
UNICODE = ["café", "naïve", "中文", "表格", "😀", "👍🏽", "Ωmega", "line\nbreak", "a\nb\nc", "ß", "ｶﾅ", "e\u0301"]


def workbook(path: Path, rows: int, pieces: list[str], seed: int) -> None:
    rng = random.Random(seed)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append([f"column {c}" for c in range(10)])
    for _ in range(rows):
        ws.append([" ".join(rng.choice(pieces) for _ in range(rng.randint(1, 3))) for _ in range(10)])
    wb.save(path)


def read(path: str) -> int:
    wb = openpyxl.load_workbook(path, data_only=True)
    return sum(1 for ws in wb.worksheets for _ in ws.iter_rows(values_only=True))


def road(path: str) -> list[str]:
    texts = []
    for element in XLSXParser().parse(OpenpyxlLoader().load(path)):
        texts.extend(chunk["text"] for chunk in TableChunker().chunk([element]))
    return texts


def library_only(fn):
    original = tabulate.tabulate

    def wrapped(*args, **kwargs):
        return original(*args, **kwargs)

    tabulate.tabulate = wrapped
    try:
        return fn()
    finally:
        tabulate.tabulate = original


def main(repeats: int, rows: int) -> None:
    totals = [0.0, 0.0, 0.0]
    with tempfile.TemporaryDirectory() as folder:
        for name, pieces in (("ascii", WORDS), ("unicode", UNICODE + WORDS)):
            path = str(Path(folder) / f"{name}.xlsx")
            workbook(Path(path), rows, pieces, seed=len(name))
            # The floor and the road in turn, so that a busy spell of the
            # machine weighs on both alike.
            floor = new = float("inf")
            for _ in range(repeats):
                floor = min(floor, best_of(1, lambda: read(path))[0])
                t, chunks = best_of(1, lambda: road(path))
                new = min(new, t)
            old, before = best_of(1, lambda: library_only(lambda: road(path)))
            assert chunks == before, name
            for i, t in enumerate((floor, new, old)):
                totals[i] += t
            print(f"{name:<8} {rows} x 10: openpyxl {floor:6.3f} s  road {new:6.3f} s ({new / floor:5.2f}x)  "
                  f"library rendering {old:6.3f} s ({old / floor:5.2f}x)  {len(chunks)} chunks")
    print(f"in total: road {totals[1] / totals[0]:.2f}x, library rendering {totals[2] / totals[0]:.2f}x of openpyxl")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3, int(sys.argv[2]) if len(sys.argv) > 2 else 5000)
