"""Table chunker on square tables: python bench/bench_table_chunker.py [largest side] [library side].

Chunks an n x n table of short text cells (Markdown, default settings) for
sides up to the largest (default 2,000), and prints the time per cell, which
stays flat when the cost is linear in the cells. Beside it, the data-frame
library's own Markdown export of one n x n frame (the rendering the chunker
writes twice per call), for sides up to the library side (default 500).
"""

from __future__ import annotations

import sys
from pathlib import Path

import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import best_of  # noqa: E402
from vorn_tavrine.chunker.table import TableChunker  # noqa: E402

META = {"source": "bench.xlsx", "source_type": "xlsx", "loaded_datetime": "2024-01-01 00:00:00"}


def table(n: int) -> list[dict]:
    rows = [[f"r{r}c{c}" for c in range(n)] for r in range(n)]
    return [{"text": "", "structure": "table", "metadata": dict(META, raw_table=rows)}]


def main(largest: int, library_side: int) -> None:
    sides = sorted({s for s in (250, 500, 1000, 2000, 4000) if s <= largest} | {largest})
    for side in sides:
        elements = table(side)
        seconds, chunks = best_of(1, lambda: TableChunker().chunk(elements))
        cells = side * side
        line = f"{side:5} x {side:<5} chunker {seconds:7.2f} s  {seconds / cells * 1e6:5.2f} us/cell  {len(chunks)} chunks"
        if side <= library_side:
            frame = pd.DataFrame(elements[0]["metadata"]["raw_table"])
            lib, _ = best_of(1, lambda: frame.to_markdown(disable_numparse=list(range(1, side + 1))))
            line += f"  | library to_markdown once {lib:7.2f} s ({lib / cells * 1e6:5.2f} us/cell)"
        print(line, flush=True)

if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 2000, int(sys.argv[2]) if len(sys.argv) > 2 else 500)
