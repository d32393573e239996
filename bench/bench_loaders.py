"""Plain-document loader throughput: python bench/bench_loaders.py [repeats].

1. TXT: a 200,000-line file through `TXTLoader.load`, beside reading its lines
   with the built-in `open` (the floor for any loader that returns them).
2. XLSX: a 20,000 x 20 worksheet through `OpenpyxlLoader.load`, beside the
   workbook reader alone (`openpyxl.load_workbook(data_only=True)` and
   `iter_rows(values_only=True)`), so the share of the time that is the
   loader's own work (grid, texts, Markdown) shows.
3. PPTX: 40 slides with a 30 x 6 table each through `PythonPPTXLoader.load`,
   beside `Presentation()` and reading every cell's text.
4. Pipeline: the cache key of a four-loader pipeline (`_get_pipeline_loader_cache_key_prefix`).
Inputs are generated into bench/out/.
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

import openpyxl
from pptx import Presentation
from pptx.util import Inches

from timing import best_of
from vorn_tavrine.loader import PipelineLoader
from vorn_tavrine.loader.pptx import PythonPPTXLoader
from vorn_tavrine.loader.txt import TXTLoader
from vorn_tavrine.loader.xlsx import OpenpyxlLoader

OUT = Path(__file__).resolve().parent / "out"



def make_inputs():
    OUT.mkdir(exist_ok=True)
    txt = OUT / "lines.txt"
    if not txt.exists():
        txt.write_text("".join(f"line {i} of the text, with some words in it\n" for i in range(200_000)))
    xlsx = OUT / "sheet.xlsx"
    if not xlsx.exists():
        wb = openpyxl.Workbook()
        ws = wb.active
        for r in range(20_000):
            ws.append([f"r{r}c{c}" if c % 2 else r * c + 0.5 for c in range(20)])
        wb.save(xlsx)
    pptx = OUT / "tables.pptx"
    if not pptx.exists():
        prs = Presentation()
        for s in range(40):
            slide = prs.slides.add_slide(prs.slide_layouts[6])
            table = slide.shapes.add_table(30, 6, 0, 0, Inches(8), Inches(6)).table
            for r in range(30):
                for c in range(6):
                    table.cell(r, c).text = f"s{s} r{r} c{c}"
        prs.save(pptx)
    return str(txt), str(xlsx), str(pptx)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    txt, xlsx, pptx = make_inputs()

    t, out = best_of(repeats, lambda: TXTLoader().load(txt))
    floor, _ = best_of(repeats, lambda: open(txt, encoding="utf-8").readlines())
    print(f"TXT   {len(out)} elements: loader {t:.3f} s, readlines {floor:.3f} s")

    def read_xlsx():
        wb = openpyxl.load_workbook(xlsx, data_only=True)
        return [list(row) for row in wb.active.iter_rows(values_only=True)]

    t, out = best_of(repeats, lambda: OpenpyxlLoader().load(xlsx))
    floor, _ = best_of(repeats, read_xlsx)
    print(f"XLSX  {len(out[0]['metadata']['raw_table'])} rows: loader {t:.3f} s, reader alone {floor:.3f} s")

    def read_pptx():
        texts = []
        for slide in Presentation(pptx).slides:
            for shape in slide.shapes:
                if shape.has_table:
                    table = shape.table
                    texts += [table.cell(r, c).text for r in range(len(table.rows)) for c in range(len(table.columns))]
        return texts

    t, out = best_of(repeats, lambda: PythonPPTXLoader().load(pptx))
    floor, _ = best_of(repeats, read_pptx)
    print(f"PPTX  {len(out)} tables: loader {t:.3f} s, reader alone {floor:.3f} s")

    pipeline = PipelineLoader()
    for loader in (TXTLoader(), PythonPPTXLoader(), OpenpyxlLoader(), PythonPPTXLoader(include_hidden_slides=True)):
        pipeline.add_loader(loader)
    t, _ = best_of(repeats, lambda: [pipeline._get_pipeline_loader_cache_key_prefix(ttl=60, original_source="a")
                                     for _ in range(1000)])
    print(f"Pipeline cache key: {t / 1000 * 1e6:.1f} us per key")


if __name__ == "__main__":
    main()
