"""PDF loading throughput: python bench/bench_pdf.py [pages] [repeats].

Times the PyMuPDF block and span loaders (and, when it is importable, the PDF
parser on the span loader's output) on a generated PDF under bench/out/, and
beside them PyMuPDF's own `page.get_text("dict")` over the same file, so the
share of the time that is our own work shows.
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

import pymupdf

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_bench_pdf import bench_pdf  # noqa: E402
from timing import best_of  # noqa: E402

from vorn_tavrine.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader  # noqa: E402



def library_dict_pass(path: str) -> int:
    blocks = 0
    with pymupdf.open(path) as doc:
        for page in doc:
            blocks += len(page.get_text("dict")["blocks"])
            page.get_links()
    return blocks


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    path = bench_pdf(pages)
    source = str(path)

    base, _ = best_of(repeats, lambda: library_dict_pass(source))
    print(f"{path.name}: {pages} pages")
    label = 'PyMuPDF get_text("dict") + get_links'
    print(f"  {label:<40} {base * 1e3:8.1f} ms")

    rows = []
    for loader in (PyMuPDFLoader(), PyMuPDFSpanLoader()):
        seconds, elements = best_of(repeats, lambda loader=loader: loader.load(source))
        rows.append((type(loader).__name__, seconds, len(elements)))
        if isinstance(loader, PyMuPDFSpanLoader):
            span_elements = elements
    try:
        from vorn_tavrine.parser.document.pdf_parser import PDFParser
    except ImportError as error:
        print(f"  (PDFParser not importable, skipped: {error})")
    else:
        parser = PDFParser()
        seconds, parsed = best_of(repeats, lambda: parser.parse(span_elements))
        rows.append(("PDFParser on span output", seconds, len(parsed)))

    for name, seconds, count in rows:
        ratio = seconds / base
        print(f"  {name:<40} {seconds * 1e3:8.1f} ms  {count:6d} elements  {count / seconds:9.0f} el/s"
              f"  {ratio:5.2f}x library time")


if __name__ == "__main__":
    main()
