"""The HTML road against its parse engine: python bench/bench_html_road.py [repeats] [--library-tables].

Every page of the shared HTML corpus (../shared/corpus/html) and a few generated pages (many SVG images, large
tables, nested tables) through the flat and the nested HTML loader, each against the floor: lxml `fromstring` of
the same text plus a walk of every node (`iter()`), the least any loader of the page pays. Reports the total of
each loader and its ratio to the floor, and the pages with the highest ratios.

`--library-tables` renders the flat loader's tables through the data-frame library instead of the core renderer
(the table library's entry point wrapped, so the renderer steps aside), for a before/after in one run.
"""

from __future__ import annotations

import random
import sys
from contextlib import nullcontext
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))

import lxml.html  # noqa: E402
import tabulate  # noqa: E402
from timing import best_of  # noqa: E402
from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader  # noqa: E402

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus" / "html"
if not CORPUS.is_dir():
    CORPUS = Path("/work/shared/corpus/html")
HEAD = {"source": "https://example.org/a/b", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()


def svg(i: int) -> str:
    shapes = "".join(f"<circle cx='{5 + k * 7}' cy='{10 + i % 9}' r='4' fill='#{k:02x}{i % 256:02x}80'/>"
                     for k in range(12))
    return f"<svg xmlns='http://www.w3.org/2000/svg' width='96' height='32' viewBox='0 0 96 32'>{shapes}</svg>"


def generated_pages(rng: random.Random) -> dict[str, str]:
    def page(body: str) -> str:
        return f"<html><head><title>Generated</title></head><body>{body}</body></html>"

    svgs = "".join(f"<p>Figure {i} {rng.choice(WORDS)}</p>{svg(i)}" for i in range(200))
    table = "<table><tr>" + "".join(f"<th>Col {c}</th>" for c in range(12)) + "</tr>" + "".join(
        "<tr>" + "".join(f"<td>{rng.choice(WORDS)} {r}.{c}</td>" for c in range(12)) + "</tr>" for r in range(2000)
    ) + "</table>"
    nested = "<table><tr><td>x" * 60 + "y" + "</td></tr></table>" * 60
    return {"generated: 200 SVG images": page(svgs), "generated: table 2000 x 12": page(table),
            "generated: tables nested 60 deep": page(nested)}


def floor(text: str) -> int:
    return sum(1 for _ in lxml.html.fromstring(text).iter())


def main() -> None:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    repeats = int(args[0]) if args else 1
    library_tables = "--library-tables" in sys.argv
    pages = {p.name: p.read_text(encoding="utf-8") for p in sorted(CORPUS.rglob("*.html"))}
    corpus_names = set(pages)
    pages.update(generated_pages(random.Random(7)))
    patch = mock.patch.object(tabulate, "tabulate", side_effect=tabulate.tabulate) if library_tables else nullcontext()
    rows = []
    with patch:
        for name, text in pages.items():
            base, _ = best_of(repeats, lambda: floor(text))
            flat, _ = best_of(repeats, lambda: HTMLFlatLoader().load(text, element_metadata=dict(HEAD)))
            nested, _ = best_of(repeats, lambda: HTMLNestedLoader().load(text, element_metadata=dict(HEAD)))
            rows.append((name, len(text), base, flat, nested))
    print(f"tables through the {'library' if library_tables else 'core renderer'}")
    for label, chosen in (("corpus", [r for r in rows if r[0] in corpus_names]),
                          ("generated", [r for r in rows if r[0] not in corpus_names])):
        if not chosen:
            continue
        base = sum(r[2] for r in chosen)
        flat = sum(r[3] for r in chosen)
        nested = sum(r[4] for r in chosen)
        print(f"{label}: {len(chosen)} pages, {sum(r[1] for r in chosen) / 1e6:.1f} MB; floor {base * 1000:.0f} ms; "
              f"flat {flat * 1000:.0f} ms ({flat / base:.1f}x); nested {nested * 1000:.0f} ms ({nested / base:.1f}x)")
        for key, idx in (("flat", 3), ("nested", 4)):
            worst = sorted(chosen, key=lambda r: r[idx] / r[2], reverse=True)[:3]
            print(f"  highest {key}: " + ", ".join(f"{r[0]} {r[idx] / r[2]:.1f}x ({r[idx] * 1000:.0f} ms)"
                                                   for r in worst))


if __name__ == "__main__":
    main()
