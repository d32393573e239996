"""Timing of PDFParser on a synthetic document: python bench/bench_pdf_parser.py [pages]."""

from __future__ import annotations

import random
import sys
import time

from vorn_tavrine.model.element import Element
from vorn_tavrine.parser.document.pdf_parser import PDFParser


def synthetic_document(pages: int, lines_per_page: int = 60, seed: int = 0) -> list[dict]:
    rng = random.Random(seed)
    elements = []
    for page in range(1, pages + 1):
        def add(text, size, family, bottom, top):
            elements.append({"text": text, "structure": "uncategorized", "metadata": {
                "source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                "page_number": page, "coordinates": [72, 520, bottom, top], "layout_width": 595,
                "layout_height": 842, "font_family": family, "font_size": size, "font_color": "#000000",
                "links": []}})
        add("Running title of the report", 9, "Helvetica", 50, 40)
        for i in range(lines_per_page):
            top = 80 + i * 11 + rng.randint(0, 3)  # jittered positions: many distinct y pairs
            bold = rng.random() < 0.05
            add("lorem ipsum " * rng.randint(1, 8), 14 if bold else 11, "Helvetica-Bold" if bold else "Helvetica",
                top + 10, top)
        add("1 A footnote at the foot of the page", 8, "Helvetica", 760, 750)
        add(str(page), 9, "Helvetica", 820, 810)
    return elements


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    elements = synthetic_document(pages)
    parser = PDFParser()
    for tolerance in (0, 2):
        start = time.perf_counter()
        parser.parse(elements, header_footer_tolerance=tolerance)
        total = time.perf_counter() - start
        start = time.perf_counter()
        Element.to_list_dict(Element.from_list_dict(elements))
        conversion = time.perf_counter() - start
        print(f"{len(elements)} elements, tolerance {tolerance}: parse {total * 1e3:.1f} ms "
              f"(element conversion alone {conversion * 1e3:.1f} ms)")
    built = Element.from_list_dict(elements)
    frequency = parser._get_y_coordinate_page_frequency(built)
    start = time.perf_counter()
    parser._get_frequency_with_tolerance(frequency, 3)
    print(f"tolerance pass over {len(frequency)} distinct pairs: {(time.perf_counter() - start) * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
