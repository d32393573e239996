"""HTML loading throughput: python bench/bench_html.py [repeats].

1. The flat table builder (`FlatTableUtils.generate_tables`) on the row
   elements of 50 tables of 200 x 20 cells with row and column spans, as the
   flat loader hands them over: cells per second, and the whole flat loader on
   the same page as HTML.
2. A page of about 2 MB (deep nesting, 50 tables, a few hundred images and
   links) through both HTML loaders, against parsel alone on the same text
   (parse and one full traversal of every node with its children query, the
   floor any walk of the page pays): elements (or tree nodes) per second, peak
   Python memory (tracemalloc) and the ratio of each loader to the floor.
"""

from __future__ import annotations

import random
import resource
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from parsel import Selector  # noqa: E402
from timing import best_of, peak_bytes  # noqa: E402
from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader  # noqa: E402
from vorn_tavrine.loader.html.utils.flat_table_utils import FlatTableUtils  # noqa: E402
from vorn_tavrine.loader.html.utils.table_utils import TableUtils  # noqa: E402
from vorn_tavrine.model import Element  # noqa: E402

HEAD = {"source": "https://example.org/a/b", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00",
        "title": "Bench", "description": "A generated page"}
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
         "et dolore magna aliqua").split()


def spanned_table_html(rng: random.Random, rows=200, cols=20) -> str:
    out = ["<table><thead><tr>", "".join(f"<th>H{c}</th>" for c in range(cols)), "</tr></thead><tbody>"]
    for r in range(rows):
        cells, c = [], 0
        while c < cols:
            span = 2 if rng.random() < 0.1 and c + 2 <= cols else 1
            attr = f" colspan={span}" if span > 1 else ""
            cells.append(f"<td{attr}>{rng.choice(WORDS)} {r}.{c}</td>")
            c += span
        out.append("<tr>" + "".join(cells) + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def row_elements(rng: random.Random, rows=200, cols=20):
    cell = lambda text, tag, **span: Element(text=text, metadata={**HEAD, "html_tags": [tag], **span})  # noqa: E731
    out = [Element(text="", metadata={**HEAD, "html_tags": ["thead", "tr"],
                                      "row_item": [cell(f"H{c}", "th") for c in range(cols)]})]
    for r in range(rows):
        cells, c = [], 0
        while c < cols:
            if r % 7 == 0 and c == 0:
                cells.append(cell(f"r{r}", "td", rowspan="3"))
                c += 1
                continue
            span = 2 if rng.random() < 0.1 and c + 2 <= cols else 1
            extra = {"colspan": str(span)} if span > 1 else {}
            cells.append(cell(f"{rng.choice(WORDS)} {r}.{c}", "td", **extra))
            c += span
        out.append(Element(text="", metadata={**HEAD, "html_tags": ["tbody", "tr"], "row_item": cells}))
    return out


def big_page(rng: random.Random) -> str:
    parts = ["<html><head><title>Bench page</title><meta name='description' content='x'></head><body>"]
    for t in range(50):
        depth = 1 + t % 30
        parts.append("<div class='wrap'>" * depth)
        parts.append(f"<h2>Section {t}</h2>")
        for p in range(50):
            words = " ".join(rng.choice(WORDS) for _ in range(90))
            parts.append(f"<p>{words} <a href='/p/{t}/{p}'>link {p}</a> <b>bold</b> more text.</p>" if p % 4 == 0 else f"<p>{words} <b>bold</b> more text.</p>")
        parts.append("<ul>" + "".join(f"<li>item {i} <img src='/img/{t}/{i}.png' alt='i'></li>" for i in range(6))
                     + "</ul>")
        parts.append(spanned_table_html(rng, rows=40, cols=8))
        parts.append("</div>" * depth)
    parts.append("</body></html>")
    return "".join(parts)


def parsel_floor(page: str) -> int:
    """Parse, then visit every node with the children query both walks use."""
    root = Selector(text=page).css("body")
    stack, count = [root], 0
    while stack:
        node = stack.pop()
        count += 1
        if node.xpath("name()").get() is not None or isinstance(node, type(root)):
            stack.extend(node.css(":scope::text, :scope > *"))
    return count


def count_nodes(tree) -> int:
    total = 0
    stack = list(tree)
    while stack:
        node = stack.pop()
        total += 1
        content = node.get("content")
        if isinstance(content, list):
            stack.extend(c for c in content if isinstance(c, dict) and "tag" in c)
    return total


def main() -> None:
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    rng = random.Random(7)

    tables = [row_elements(rng) for _ in range(50)]
    cells = sum(len(r.metadata.row_item) for t in tables for r in t)
    seconds, _ = best_of(repeats, lambda: [FlatTableUtils().generate_tables(t) for t in tables])
    print(f"table builder: 50 tables of 200 x 20 with spans, {cells:,} cells: {seconds * 1000:.0f} ms, "
          f"{cells / seconds:,.0f} cells/s")
    table_page = "<html><body>" + "".join(spanned_table_html(rng) for _ in range(50)) + "</body></html>"
    selectors = Selector(text=table_page).css("table")
    html_cells = len(Selector(text=table_page).css("td, th"))
    seconds, _ = best_of(repeats, lambda: [TableUtils(t).get_table() for t in selectors])
    print(f"nested table builder (TableUtils.get_table) on the same 50 tables as HTML, {html_cells:,} cells: "
          f"{seconds * 1000:.0f} ms, {html_cells / seconds:,.0f} cells/s")
    seconds, out = best_of(1, lambda: HTMLFlatLoader().load(table_page))
    floor, _ = best_of(1, lambda: parsel_floor(table_page))
    print(f"parsel alone on that page (parse + one traversal): {floor:.2f} s; flat loader {seconds / floor:.1f}x")
    print(f"flat loader on the same 50 tables as HTML ({len(table_page) / 1e6:.1f} MB): {seconds:.2f} s, "
          f"{html_cells / seconds:,.0f} cells/s, {len(out)} table elements")

    page = big_page(rng)
    print(f"page: {len(page) / 1e6:.2f} MB, {page.count('<img')} images, {page.count('<a ')} links, "
          f"{page.count('<table')} tables")
    floor_s, nodes = best_of(repeats, lambda: parsel_floor(page))
    flat_s, flat = best_of(repeats, lambda: HTMLFlatLoader().load(page, element_metadata=HEAD))
    nested_s, nested = best_of(repeats, lambda: HTMLNestedLoader().load(page, element_metadata=HEAD))
    tree_nodes = count_nodes(nested)
    print(f"parsel alone (parse + one traversal): {floor_s:.2f} s, {nodes:,} page nodes, "
          f"{nodes / floor_s:,.0f} nodes/s, peak {peak_bytes(lambda: parsel_floor(page)) / 2**20:.0f} MiB")
    print(f"flat loader:   {flat_s:.2f} s, {len(flat):,} elements, {len(flat) / flat_s:,.0f} elements/s, "
          f"peak {peak_bytes(lambda: HTMLFlatLoader().load(page, element_metadata=HEAD)) / 2**20:.0f} MiB, "
          f"{flat_s / floor_s:.1f}x parsel")
    print(f"nested loader: {nested_s:.2f} s, {tree_nodes:,} tree nodes, {tree_nodes / nested_s:,.0f} nodes/s, "
          f"peak {peak_bytes(lambda: HTMLNestedLoader().load(page, element_metadata=HEAD)) / 2**20:.0f} MiB, "
          f"{nested_s / floor_s:.1f}x parsel")
    print(f"max resident set: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
