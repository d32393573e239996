"""Regulation structure tagger throughput: python bench/bench_regulation_tagger.py [repeats].

`RODevizizozaVizezo.parse` over generated regulations of 300 articles (about
6,000 elements: chapters, parts, articles with clauses, page numbers, the
closing block and the explanation) and of 3,000 articles: elements per second
and the growth of the time from one size to the next (10x the input should
cost at most about 11x the time).
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import best_of  # noqa: E402
from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo  # noqa: E402


def regulation(articles: int) -> list[dict]:
    lines = ["PERATURAN PEMERINTAH REPUBLIK INDONESIA", f"NOMOR {articles} TAHUN 2020", "TENTANG", "UJI COBA",
             "DENGAN RAHMAT TUHAN YANG MAHA ESA", "Menimbang : bahwa perlu;",
             "Mengingat : 1. Undang-Undang Nomor 1 Tahun 2000;", "MEMUTUSKAN:"]
    for a in range(1, articles + 1):
        if a % 30 == 1:
            lines += [f"BAB {['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X'][(a // 30) % 10]}", "KETENTUAN"]
        if a % 10 == 1:
            lines += ["Bagian Kesatu", "Umum"]
        lines += [f"Pasal {a}"] + [f"({c}) Setiap orang wajib mematuhi ketentuan Pasal {a} ayat ({c})." for c in range(1, 16)]
        if a % 5 == 0:
            lines.append(f"- {a // 5} -")
    lines += ["Ditetapkan di Jakarta", "pada tanggal 1 Mei 2020", "PENJELASAN", "I. UMUM", "II. PASAL DEMI PASAL"]
    for a in range(1, articles + 1, 10):
        lines += [f"Pasal {a}", "Cukup jelas."]
    return [{"text": t, "structure": "paragraph", "metadata": {"page_number": i // 40}} for i, t in enumerate(lines)]


def main() -> None:
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    parser = RODevizizozaVizezo()
    previous = None
    for articles in (300, 3000):
        elements = regulation(articles)
        t, out = best_of(repeats, lambda: parser.parse(elements))
        assert len(out) == len(elements)
        growth = f"  x{t / previous:.1f} for x10 input" if previous else ""
        print(f"{articles:5d} articles  {len(elements):7d} elements  {t * 1000:8.1f} ms  "
              f"{len(elements) / t:9.0f} elements/s{growth}")
        previous = t


if __name__ == "__main__":
    main()
