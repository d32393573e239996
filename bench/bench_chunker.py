"""Structured-element chunker throughput: python bench/bench_chunker.py [pages] [repeats].

1. The elements of a generated PDF (bench/make_bench_pdf.py, loaded with the
   PyMuPDF block loader and parsed with the PDF parser, when those are
   importable) and generated paragraph and heading elements (40 a page), each
   chunked with the default settings, and beside it the bare
   `RecursiveCharacterTextSplitter.split_text` of the chunker's default splitter
   on the same marked text, so the share of the time that is the chunker's own
   work shows. Peak memory is the tracemalloc peak of one call (Python
   allocations) and the process's maximum resident set.
2. A 20,000 x 20 worksheet through the XLSX loader and parser (when importable)
   and then the chunker.
"""

from __future__ import annotations

import random
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import best_of, peak_bytes  # noqa: E402
from vorn_tavrine.chunker.structured_element import StructuredElementChunker  # noqa: E402
from vorn_tavrine.model.element import Element  # noqa: E402

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
         "et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris").split()



def pdf_elements(pages: int) -> tuple[str, list[dict]]:
    try:
        from make_bench_pdf import bench_pdf

        from vorn_tavrine.loader.pdf import PyMuPDFLoader
        from vorn_tavrine.parser.document.pdf_parser import PDFParser
    except ImportError as error:
        print(f"(PDF loader or parser not importable, PDF skipped: {error})")
        return "no PDF", []
    path = bench_pdf(pages)
    parsed = PDFParser().parse(PyMuPDFLoader().load(str(path)))
    return f"{path.name}, {pages} pages", parsed


def generated_elements(pages: int, per_page: int = 40, seed: int = 0) -> list[dict]:
    rng = random.Random(seed)
    out = []
    for page in range(1, pages + 1):
        for i in range(per_page):
            heading = i % 12 == 0
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 6) if heading else rng.randint(15, 60)))
            out.append({"text": text.capitalize() + ("" if heading else "."),
                        "structure": ("title" if i == 0 and page % 10 == 1 else "heading 1") if heading else "paragraph",
                        "metadata": {"source": "bench.pdf", "source_type": "pdf",
                                     "loaded_datetime": "2024-01-01 00:00:00", "page_number": page,
                                     "coordinates": [72, 520, 80 + i * 18, 68 + i * 18]}})
    return out


def marked_text_of_runs(chunker: StructuredElementChunker, elements: list[dict]) -> list[str]:
    """The marked texts the chunker splits: one per run of text elements, as the default exclusions leave them."""
    kept = chunker._filter_elements(Element.from_list_dict(elements))
    runs, run = [], []
    for element in kept:
        if element.structure in ("table", "audio", "image", "video", "page"):
            if run:
                runs.append(run)
            run = []
        else:
            run.append(element)
    if run:
        runs.append(run)
    return [chunker._combine_elements_text_with_marking(r) for r in runs]


def bench_document(label: str, elements: list[dict], repeats: int) -> None:
    if not elements:
        return
    structures: dict[str, int] = {}
    for e in elements:
        structures[e["structure"]] = structures.get(e["structure"], 0) + 1
    chunker = StructuredElementChunker()
    splitter = chunker.text_splitter
    texts = marked_text_of_runs(chunker, elements)

    chunk_seconds, chunks = best_of(repeats, lambda: chunker.chunk(elements))
    split_seconds, _ = best_of(repeats, lambda: [splitter.split_text(t) for t in texts])
    convert_seconds, _ = best_of(repeats, lambda: Element.from_list_dict(elements))
    chunk_peak = peak_bytes(lambda: chunker.chunk(elements))
    split_peak = peak_bytes(lambda: [splitter.split_text(t) for t in texts])

    print(f"{label}: {len(elements)} elements {structures}, {sum(map(len, texts))} characters of marked text")
    print(f"  StructuredElementChunker.chunk   {chunk_seconds * 1e3:8.1f} ms  {len(chunks):6d} chunks"
          f"  {len(elements) / chunk_seconds:9.0f} el/s  peak {chunk_peak / 2**20:6.1f} MiB")
    print(f"  bare split_text, same text       {split_seconds * 1e3:8.1f} ms"
          f"  {'':13}{len(elements) / split_seconds:9.0f} el/s  peak {split_peak / 2**20:6.1f} MiB")
    print(f"  of which Element.from_list_dict  {convert_seconds * 1e3:8.1f} ms (the input's conversion into elements)")
    print(f"  ratio chunk / split_text         {chunk_seconds / split_seconds:8.2f}x"
          f" ({(chunk_seconds - convert_seconds) / split_seconds:.2f}x without the conversion)")


def bench_worksheet(rows: int, columns: int, repeats: int) -> None:
    try:
        import openpyxl

        from vorn_tavrine.loader.xlsx import OpenpyxlLoader
        from vorn_tavrine.parser.document.xlsx_parser import XLSXParser
    except ImportError as error:
        print(f"(XLSX loader or parser not importable, worksheet skipped: {error})")
        return
    from make_bench_pdf import OUT_DIR

    path = OUT_DIR / f"bench_{rows}x{columns}.xlsx"
    if not path.exists():
        rng = random.Random(1)
        workbook = openpyxl.Workbook(write_only=True)
        sheet = workbook.create_sheet("Ledger")
        sheet.append([f"Column {c + 1}" for c in range(columns)])
        for r in range(rows):
            sheet.append([rng.choice(WORDS) if c % 3 == 0 else rng.randint(0, 10**6) for c in range(columns)])
        path.parent.mkdir(parents=True, exist_ok=True)
        workbook.save(path)

    start = time.perf_counter()
    loaded = OpenpyxlLoader().load(str(path))
    load_seconds = time.perf_counter() - start
    start = time.perf_counter()
    parsed = XLSXParser().parse(loaded)
    parse_seconds = time.perf_counter() - start
    from vorn_tavrine.chunker.table import TableChunker

    table_seconds, _ = best_of(max(1, repeats - 1), lambda: TableChunker().chunk(parsed))
    chunker = StructuredElementChunker()
    chunk_seconds, chunks = best_of(repeats, lambda: chunker.chunk(parsed))
    chunk_peak = peak_bytes(lambda: chunker.chunk(parsed))
    table_characters = sum(len(e["text"]) for e in parsed)
    print(f"{path.name}: {rows} x {columns} worksheet, {table_characters} characters of table text")
    print(f"  OpenpyxlLoader.load {load_seconds * 1e3:8.1f} ms, XLSXParser.parse {parse_seconds * 1e3:8.1f} ms")
    print(f"  StructuredElementChunker.chunk   {chunk_seconds * 1e3:8.1f} ms  {len(chunks):6d} chunks"
          f"  {rows / chunk_seconds:9.0f} rows/s  peak {chunk_peak / 2**20:6.1f} MiB")
    print(f"  of which TableChunker.chunk      {table_seconds * 1e3:8.1f} ms (the table chunker on the same table)")


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    bench_document(*pdf_elements(pages), repeats)
    bench_document(f"generated elements, {pages} pages", generated_elements(pages), repeats)
    bench_worksheet(20_000, 20, max(1, repeats - 1))
    print(f"process max RSS {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
