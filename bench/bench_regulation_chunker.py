"""The regulation chunker: python bench/bench_regulation_chunker.py [repeats].

1. `IDRegulationChunker.chunk` over generated tagged regulations of 300 and
   3,000 articles (chapters, numbered clauses with citations, an explanation
   with one part per article, an annex) and over amending regulations with as
   many amendment items (several with two target articles), each with its
   explanation: chunks per second, and the growth factor from the small to the
   large size (time ratio divided by the size ratio of 10; 1.0 is linear).
2. The whole regulation road (PyMuPDFLoader, PDFParser, the regulation tagger
   and the chunker) on the largest regulation of the shared corpus against
   PyMuPDF's own text extraction of the same file: the ratio of the two times.
"""

from __future__ import annotations

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

from timing import best_of  # noqa: E402
from vorn_tavrine.chunker.id_regulation import IDRegulationChunker  # noqa: E402

# The shared corpus sits beside the checkout (or beside the folder of worktrees).
CORPUS = next((p / "shared" / "corpus" for p in (ROOT.parent, ROOT.parents[1]) if (p / "shared" / "corpus").is_dir()),
              ROOT.parent / "shared" / "corpus") / "regulation"
BASE = {"source": "gen.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01T00:00:00",
        "regulation_number": "7", "regulation_year": 2024, "regulation_title": "PERATURAN"}


def element(role: str, text: str, page: int, **meta) -> dict:
    metadata = dict(BASE, regulation_structure=role, page_number=page, coordinates=[10, 500, 100, 120])
    metadata.update({f"regulation_{k}": v for k, v in meta.items()})
    return {"text": text, "structure": "paragraph", "metadata": metadata}


def clauses(n: int) -> str:
    return "\n".join(f"({k}) Setiap orang yang melanggar ketentuan sebagaimana dimaksud dalam Pasal {max(1, n - 1)} "
                     f"ayat ({k}) dan ayat ({k + 1}) dikenai sanksi administratif sesuai Pasal {n + 1}."
                     for k in range(1, 4))


def tail(elements: list, articles: int, amendment: bool) -> None:
    elements.append(element("enactment_tail", "Agar setiap orang mengetahuinya, memerintahkan pengundangan.", 0))
    elements.append(element("explanation", "PENJELASAN\nUMUM\nPeraturan ini disusun untuk ...", 0))
    for n in range(1, articles + 1):
        if amendment:
            elements.append(element("explanation_amendment_item", f"Angka {n}", 0, article_number="I",
                                    amendment_item_number=n))
            elements.append(element("explanation_article_header", f"Pasal {n}", 0, amendment_target=str(n)))
        else:
            elements.append(element("explanation_article_header", f"Pasal {n}", 0, article_number=str(n)))
        elements.append(element("explanation_body", "Ayat (1)\nCukup jelas.\nAyat (2)\nYang dimaksud dengan ...", 0))
    elements.append(element("annex_header", "LAMPIRAN I", 0, annex_number="I"))
    elements.append(element("annex", "Tabel persyaratan " * 40, 0))


def standard(articles: int) -> list[dict]:
    elements = [element("front_matter", "PERATURAN MENTERI\nNOMOR 7 TAHUN 2024\nTENTANG ...", 1)]
    for n in range(1, articles + 1):
        page = n // 3 + 1
        if n % 20 == 1:
            elements.append(element("chapter_header", f"BAB {n // 20 + 1}", page))
            elements.append(element("chapter_title", "KETENTUAN UMUM", page))
        elements.append(element("article_header", f"Pasal {n}", page, article_number=str(n),
                                chapter_number=str(n // 20 + 1)))
        elements.append(element("body", clauses(n), page))
        if n % 7 == 0:
            elements.append(element("unknown", f"- {page} -", page))
    tail(elements, articles, False)
    return elements


def amending(items: int) -> list[dict]:
    amendment = {"is_amendment": True}
    elements = [element("front_matter", "PERATURAN MENTERI\nTENTANG PERUBAHAN ...", 1, **amendment),
                element("article_header", "Pasal I", 1, article_number="I", **amendment),
                element("body", "Beberapa ketentuan diubah sebagai berikut:", 1, **amendment)]
    for n in range(1, items + 1):
        page = n // 3 + 1
        elements.append(element("amendment_item_directive", f"{n}. Ketentuan Pasal {n} diubah sehingga berbunyi:",
                                page, amendment_item_number=n, amendment_operation="update",
                                amendment_target=str(n), **amendment))
        targets = [str(n), f"{n}A"] if n % 5 == 0 else [str(n)]
        for t in targets:
            elements.append(element("amendment_target_article_header", f"Pasal {t}", page, amendment_target=t,
                                    **amendment))
            elements.append(element("body", clauses(n), page, **amendment))
    elements.append(element("article_header", "Pasal II", 1, article_number="II", **amendment))
    elements.append(element("body", "Peraturan ini mulai berlaku pada tanggal diundangkan.", 1, **amendment))
    tail(elements, items, True)
    for e in elements:
        e["metadata"]["regulation_is_amendment"] = True
    return elements


def main(repeats: int) -> None:
    print("chunker over generated tagged regulations")
    for label, make in (("standard", standard), ("amending", amending)):
        times = {}
        for size in (300, 3000):
            elements = make(size)
            seconds, out = best_of(repeats, lambda: IDRegulationChunker().chunk(elements, file_id="f"))
            times[size] = seconds
            print(f"  {label:9} {size:5} articles: {len(elements):6} elements -> {len(out):5} chunks in "
                  f"{seconds * 1000:8.1f} ms  ({len(out) / seconds:9.0f} chunks/s)")
        print(f"  {label:9} growth factor 300 -> 3,000: {times[3000] / times[300] / 10:.2f}")

    paths = sorted(CORPUS.glob("*.pdf"), key=lambda p: p.stat().st_size)
    if not paths:
        print("shared regulation corpus not present: road comparison skipped")
        return
    import pymupdf

    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    path = paths[-1]

    def whole_road():
        tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(path))))
        return IDRegulationChunker().chunk(tagged)

    def pymupdf_text():
        with pymupdf.open(path) as doc:
            return "\n".join(page.get_text() for page in doc)

    road_s, chunks = best_of(repeats, whole_road)
    text_s, _ = best_of(repeats, pymupdf_text)
    print(f"regulation road on {path.name} ({path.stat().st_size // 1024} KB): {road_s * 1000:.1f} ms, "
          f"{len(chunks)} chunks; PyMuPDF get_text {text_s * 1000:.1f} ms; ratio {road_s / text_s:.1f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
