"""The Google Docs loader on a generated document of 50,000 paragraphs (lists,
links, headings) and 500 tables: time and peak memory.

    PYTHONPATH=build/dev:platform python bench/bench_google_docs.py [paragraphs] [tables]
"""

from __future__ import annotations

import json
import resource
import sys
import time
import tracemalloc
from pathlib import Path

from vorn_tavrine.loader.google import GoogleDocsJSONLoader

OUT = Path(__file__).resolve().parent / "out"


def run(text, link=None):
    r = {"content": text}
    if link:
        r["textStyle"] = {"link": {"url": link}}
    return {"textRun": r}


def make_document(paragraphs: int, tables: int) -> dict:
    content = []
    every = max(1, paragraphs // max(tables, 1))
    for n in range(paragraphs):
        paragraph = {"elements": [run(f"Paragraph {n} with some words, "), run("a link", f"https://x.test/{n}"),
                                  run(" and the end.\n")]}
        if n % 10 == 0:
            paragraph["paragraphStyle"] = {"namedStyleType": "HEADING_2", "headingId": f"h.{n}"}
        if n % 3 == 0:
            paragraph["bullet"] = {"listId": "l", "nestingLevel": n % 2}
        content.append({"paragraph": paragraph})
        if n % every == 0 and tables:
            tables -= 1
            rows = [{"tableCells": [{"content": [{"paragraph": {"elements": [run(f"r{r}c{c}\n")]}}]}
                                    for c in range(5)]} for r in range(8)]
            content.append({"table": {"rows": 8, "tableRows": rows}})
    lists = {"l": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}, {"glyphSymbol": "-"}]}}}
    return {"title": "Bench", "documentId": "b", "lists": lists, "body": {"content": content}}


def main() -> None:
    paragraphs = int(sys.argv[1]) if len(sys.argv) > 1 else 50000
    tables = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    OUT.mkdir(exist_ok=True)
    path = OUT / "google-docs-bench.json"
    path.write_text(json.dumps(make_document(paragraphs, tables)))
    loader = GoogleDocsJSONLoader()
    start = time.perf_counter()
    elements = loader.load(str(path))
    elapsed = time.perf_counter() - start
    tracemalloc.start()
    loader.load(str(path))
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    start = time.perf_counter()
    json.loads(path.read_text())
    parse = time.perf_counter() - start
    print(f"{paragraphs} paragraphs, {tables} tables ({path.stat().st_size / 1e6:.1f} MB JSON): {len(elements)} "
          f"elements in {elapsed:.2f} s ({elapsed / parse:.1f}x json.loads of the file, {parse:.2f} s); "
          f"peak traced memory {peak / 1e6:.0f} MB; max RSS {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3:.0f} MB")


if __name__ == "__main__":
    main()
