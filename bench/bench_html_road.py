"""The HTML road against its parse engine and the plain extractors: python bench/bench_html_road.py [repeats] [--library-tables] [--loaders] [--only=NAME,...].

Every page of the shared HTML corpus (../shared/corpus/html) and a few generated pages (many SVG images, an icon
set of inline SVGs used again and again, two of them declared at 1792 px, a long chapter of short paragraphs, a
large table, nested tables) through both HTML roads, each the loader, its parser and the structured-element chunker:

- flat: `HTMLFlatLoader`, `HTMLFlatParser`, `StructuredElementChunker`;
- nested: `HTMLNestedLoader`, `HTMLNestedParser`, `StructuredElementChunker`;

each against the floor: lxml `fromstring` of the same text plus a walk of every node (`iter()`), the least any
loader of the page pays. Beside them the plain extractors users pick instead, on the same pages: langchain's
`BSHTMLLoader` (from a file, as it reads), trafilatura's `extract` and html2text's `html2text`. A peer that is
not installed is skipped (install it into a virtual environment of your own: `pip install langchain-community
trafilatura html2text`; they are not dependencies of the project).

Reports, per road and peer, the median of the per-page ratios to the floor, the total and the pages with the
highest ratios; corpus and generated pages apart.

`--library-tables` renders the flat loader's tables through the data-frame library instead of the core renderer
(the table library's entry point wrapped, so the renderer steps aside), for a before/after in one run.
`--loaders` times the two loaders alone instead of the roads (the figures before the roads were measured).
"""

from __future__ import annotations

import random
import statistics
import sys
import tempfile
import warnings
from contextlib import nullcontext
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))

import lxml.html  # noqa: E402
import tabulate  # noqa: E402
from timing import best_of  # noqa: E402
from vorn_tavrine.chunker.structured_element import StructuredElementChunker  # noqa: E402
from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader  # noqa: E402
from vorn_tavrine.parser.html import HTMLFlatParser, HTMLNestedParser  # noqa: E402

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus" / "html"
if not CORPUS.is_dir():
    CORPUS = Path("/work/shared/corpus/html")
HEAD = {"source": "https://example.org/a/b", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()


def svg(i: int) -> str:
    shapes = "".join(f"<circle cx='{5 + k * 7}' cy='{10 + i % 9}' r='4' fill='#{k:02x}{i % 256:02x}80'/>"
                     for k in range(12))
    return f"<svg xmlns='http://www.w3.org/2000/svg' width='96' height='32' viewBox='0 0 96 32'>{shapes}</svg>"


def icon(k: int, size: str) -> str:
    """An icon of an icon set, drawn on a 1792 x 1792 grid and declared at `size` ("1792px" for a font glyph)."""
    path = " ".join(f"M{100 + 37 * j + k} {200 + 29 * j}l{300 - j} {150 + k}h{-120 - j}z" for j in range(40))
    return (f'<svg width="{size}" height="{size}" viewBox="0 0 1792 1792" xmlns="http://www.w3.org/2000/svg">'
            f'<path d="{path}" fill="#{k * 40:06x}"/></svg>')


def generated_pages(rng: random.Random) -> dict[str, str]:
    def page(body: str) -> str:
        return f"<html><head><title>Generated</title></head><body>{body}</body></html>"

    def sentence(n: int) -> str:
        return " ".join(rng.choice(WORDS) for _ in range(n))

    svgs = "".join(f"<p>Figure {i} {rng.choice(WORDS)}</p>{svg(i)}" for i in range(200))
    # A news page's icon set: 38 inline graphics, eight small icons used four times each and two font
    # glyphs declared at 1792 px used three times each.
    uses = [icon(i % 8, "24px") for i in range(32)] + [icon(8 + i % 2, "1792px") for i in range(6)]
    random.Random(3).shuffle(uses)
    icons = "".join(f"<div><a href='/s/{i}'>{use}<span>{sentence(3)}</span></a><p>{sentence(30)}</p></div>"
                    for i, use in enumerate(uses))
    chapter = "".join(f"<p>{sentence(12)} <em>{sentence(2)}</em> {sentence(8)}.</p>" for _ in range(6000))
    table = "<table><tr>" + "".join(f"<th>Col {c}</th>" for c in range(12)) + "</tr>" + "".join(
        "<tr>" + "".join(f"<td>{rng.choice(WORDS)} {r}.{c}</td>" for c in range(12)) + "</tr>" for r in range(2000)
    ) + "</table>"
    nested = "<table><tr><td>x" * 30 + "y" + "</td></tr></table>" * 30
    return {"generated: 200 SVG images": page(svgs), "generated: icon set, 38 uses of 10 icons": page(icons),
            "generated: chapter of 6000 paragraphs": page(f"<div id='chapter'>{chapter}</div>"),
            "generated: table 2000 x 12": page(table), "generated: tables nested 30 deep": page(nested)}


def floor(text: str) -> int:
    return sum(1 for _ in lxml.html.fromstring(text).iter())


def flat_road(text: str):
    return StructuredElementChunker().chunk(HTMLFlatParser().parse(
        HTMLFlatLoader().load(text, element_metadata=dict(HEAD))))


def nested_road(text: str):
    return StructuredElementChunker().chunk(HTMLNestedParser().parse(
        HTMLNestedLoader().load(text, element_metadata=dict(HEAD))))


def flat_loader(text: str):
    return HTMLFlatLoader().load(text, element_metadata=dict(HEAD))


def nested_loader(text: str):
    return HTMLNestedLoader().load(text, element_metadata=dict(HEAD))


def peers() -> dict:
    """The plain extractors that are installed: name -> function of (text, path)."""
    found = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            from langchain_community.document_loaders import BSHTMLLoader

            found["BSHTMLLoader"] = lambda text, path: BSHTMLLoader(str(path), open_encoding="utf-8").load()
        except ImportError:
            print("BSHTMLLoader skipped: pip install langchain-community (into a venv of your own)")
        try:
            import trafilatura

            found["trafilatura"] = lambda text, path: trafilatura.extract(text)
        except ImportError:
            print("trafilatura skipped: pip install trafilatura (into a venv of your own)")
        try:
            import html2text

            found["html2text"] = lambda text, path: html2text.html2text(text)
        except ImportError:
            print("html2text skipped: pip install html2text (into a venv of your own)")
    return found


def main() -> None:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    repeats = int(args[0]) if args else 1
    library_tables = "--library-tables" in sys.argv
    only = next((a.split("=", 1)[1].split(",") for a in sys.argv if a.startswith("--only=")), None)
    roads = {"flat": flat_loader, "nested": nested_loader} if "--loaders" in sys.argv else \
        {"flat": flat_road, "nested": nested_road}
    pages = {p.name: p.read_text(encoding="utf-8") for p in sorted(CORPUS.rglob("*.html"))}
    corpus_names = set(pages)
    pages.update(generated_pages(random.Random(7)))
    if only:
        pages = {k: v for k, v in pages.items() if any(o in k for o in only)}
    others = peers()
    columns = [*roads, *others]
    patch = mock.patch.object(tabulate, "tabulate", side_effect=tabulate.tabulate) if library_tables else nullcontext()
    rows = []  # (name, size, floor, {column: seconds})
    with patch, tempfile.TemporaryDirectory() as folder, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, text in pages.items():
            path = Path(folder) / "page.html"
            path.write_text(text, encoding="utf-8")
            base, _ = best_of(repeats, lambda: floor(text))
            times = {}
            for key, road in roads.items():
                times[key], _ = best_of(repeats, lambda: road(text))
            for key, peer in others.items():
                times[key], _ = best_of(repeats, lambda: peer(text, path))
            rows.append((name, len(text), base, times))
    what = "loaders alone" if "--loaders" in sys.argv else "roads: loader, parser, structured-element chunker"
    print(f"{what}; tables through the {'library' if library_tables else 'core renderer'}")
    for label, chosen in (("corpus", [r for r in rows if r[0] in corpus_names]),
                          ("generated", [r for r in rows if r[0] not in corpus_names]),
                          ("all", rows)):
        if not chosen:
            continue
        base = sum(r[2] for r in chosen)
        print(f"{label}: {len(chosen)} pages, {sum(r[1] for r in chosen) / 1e6:.1f} MB; floor {base * 1000:.0f} ms")
        for key in columns:
            total = sum(r[3][key] for r in chosen)
            ratios = [r[3][key] / r[2] for r in chosen]
            worst = sorted(chosen, key=lambda r: r[3][key] / r[2], reverse=True)[:3]
            print(f"  {key:>12}: median {statistics.median(ratios):5.1f}x, total {total * 1000:6.0f} ms "
                  f"({total / base:.1f}x); highest " +
                  ", ".join(f"{r[0]} {r[3][key] / r[2]:.1f}x ({r[3][key] * 1000:.0f} ms)" for r in worst))
    if "--pages" in sys.argv:
        for name, size, base, times in rows:
            print(f"{name:45} {size / 1e3:8.1f} kB floor {base * 1000:7.2f} ms " +
                  " ".join(f"{k} {times[k] / base:6.1f}x" for k in columns))


if __name__ == "__main__":
    main()
