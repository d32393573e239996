"""Random web pages for the HTML tests: text, inline and block tags, lists, links, line breaks,
media (a few distinct inline graphics used again and again) and tables, nested a few levels deep."""

from __future__ import annotations

import random

WORDS = ["alpha", "beta", "gamma", "delta", "Größe", "日本語", "  spaced  ", "tab\there", "a|b", "x" * 30, "", "\n"]
INLINE = ["b", "i", "em", "strong", "span", "u", "code", "small", "mark", "sub"]
BLOCK = ["div", "section", "article", "header", "footer", "blockquote", "h1", "h2", "h3", "h6", "p", "title"]


def _text(rng: random.Random) -> str:
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))


def _svg(rng: random.Random) -> str:
    size = rng.choice([16, 24, 40])
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 24 24">'
            f'<circle cx="12" cy="12" r="{rng.randint(3, 10)}" fill="#{rng.randint(0, 0xffffff):06x}"/></svg>')


def _node(rng: random.Random, depth: int, svgs: list[str]) -> str:
    """A random piece of a page: text, inline and block tags, lists, links, line breaks, media and tables."""
    if depth <= 0 or rng.random() < 0.25:
        return rng.choice([_text(rng), _text(rng), "<br>", f"<img src='/i/{rng.randint(0, 5)}.png' alt='{_text(rng)}'>",
                           rng.choice(svgs), "<video src='/v.mp4'></video>", "<iframe src='/f'></iframe>",
                           "<input placeholder='p'>", "<audio><source src='/a.ogg' type='audio/ogg'></audio>"])

    def children(n: int) -> str:
        return "".join(_node(rng, depth - 1, svgs) for _ in range(n))

    kind = rng.random()
    if kind < 0.2:
        tag = rng.choice(["ul", "ol"])
        items = "".join(f"<li>{children(rng.randint(1, 3))}</li>" for _ in range(rng.randint(1, 4)))
        stray = _text(rng) if rng.random() < 0.2 else ""
        return f"<{tag}>{stray}{items}</{tag}>"
    if kind < 0.3:
        href = rng.choice(["", " href='/rel/x'", " href='https://other.example/y'"])
        return f"<a{href}>{children(rng.randint(1, 3))}</a>"
    if kind < 0.4 and depth > 1:
        rows = rng.randint(1, 4)
        cols = rng.randint(1, 3)
        head = "<tr>" + "".join(f"<th>{_text(rng)}</th>" for _ in range(cols)) + "</tr>" if rng.random() < 0.6 else ""
        body = "".join("<tr>" + "".join(f"<td>{_text(rng)}</td>" for _ in range(cols)) + "</tr>" for _ in range(rows))
        return f"<table>{head}{body}</table>"
    if kind < 0.65:
        tag = rng.choice(INLINE)
        return f"<{tag}>{children(rng.randint(1, 3))}</{tag}>"
    tag = rng.choice(BLOCK)
    return f"<{tag}>{children(rng.randint(1, 5))}</{tag}>"


def random_pages(count: int = 40, seed: int = 20240102) -> dict[str, str]:
    rng = random.Random(seed)
    pages = {}
    for n in range(count):
        svgs = [_svg(rng) for _ in range(3)]  # few distinct graphics, used again and again
        title = "" if n % 7 == 3 else f"<title>Page {n}</title>"
        body = "".join(_node(rng, rng.randint(2, 6), svgs) for _ in range(rng.randint(1, 12)))
        pages[f"random-{n}"] = f"<html><head>{title}</head><body>{body}</body></html>"
    return pages
