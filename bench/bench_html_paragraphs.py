"""A page of many short paragraphs through both HTML loaders: python bench/bench_html_paragraphs.py [count] [repeats].

One body of `count` (default 100,000) paragraphs `<p>p{i}</p>` after a titled
head, loaded by the flat and the nested loader in turn: the best wall time of
`repeats` (default 3) runs per paragraph, the ratio of the flat loader to the
nested one, and, on a page of a tenth the size, each loader's peak Python
memory (tracemalloc) per paragraph beside what its returned list holds.
"""

from __future__ import annotations

import sys
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import best_of  # noqa: E402
from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader  # noqa: E402


def page(count: int) -> str:
    return ("<html><head><title>T</title></head><body>" + "".join(f"<p>p{i}</p>" for i in range(count))
            + "</body></html>")


def memory(loader, text: str, count: int) -> tuple[float, float]:
    tracemalloc.start()
    try:
        out = loader.load(text)
        held, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    del out
    return peak / count, held / count


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    loaders = {"flat": HTMLFlatLoader(), "nested": HTMLNestedLoader()}
    for loader in loaders.values():
        loader.load("<html><body><p>warm</p><p>up</p></body></html>")
    text = page(count)
    per = {}
    for _ in range(repeats):  # interleaved, so both see the same machine
        for name, loader in loaders.items():
            seconds, out = best_of(1, lambda: loader.load(text))
            assert len(out) == count + (1 if name == "flat" else 0)
            del out
            per[name] = min(per.get(name, float("inf")), seconds / count * 1e6)
    for name in loaders:
        print(f"{name:6} {count} paragraphs: {per[name]:6.1f} us a paragraph")
    print(f"flat / nested: {per['flat'] / per['nested']:.2f}")
    small = max(1, count // 10)
    small_text = page(small)
    for name, loader in loaders.items():
        peak, held = memory(loader, small_text, small)
        print(f"{name:6} {small} paragraphs: peak {peak:5.0f} B a paragraph, result {held:5.0f} B")


if __name__ == "__main__":
    main()
