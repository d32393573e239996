"""The two HTML roads (the flat loader, the flat HTML parser and the structured-element
chunker; the nested loader, the nested HTML parser and the same chunker) give the
same elements and chunks as the recorded outputs, over the corpus pages, the
generated benchmark pages and a set of random pages.

Each stage's output is fingerprinted: the JSON of its mappings, every random id
(media ids, list and paragraph group ids, chunk ids) drawn from a counter, the
load time fixed, rendered pictures byte for byte.
After an intended change of output, write the fingerprints again with
`PYTHONPATH=build/dev:platform python tests/test_html_road.py --update`.
"""

from __future__ import annotations

import hashlib
import itertools
import json
import random
import sys
import uuid
from pathlib import Path
from unittest import mock

import pytest

ROOT = Path(__file__).resolve().parents[1]
CORPUS = next((p / "shared" / "corpus" / "html" for p in (ROOT.parent, ROOT.parents[1])
               if (p / "shared" / "corpus" / "html").is_dir()), ROOT.parent / "shared" / "corpus" / "html")
FIXTURE = Path(__file__).resolve().parent / "html_road_outputs.json"
CORPUS_PAGES = sorted(CORPUS.glob("*.html"))
HEAD = {"source": "https://example.org/dir/page.html", "source_type": "html", "loaded_datetime": "2024-01-02 03:04:05"}
RANDOM_PAGES = 40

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


def random_pages() -> dict[str, str]:
    rng = random.Random(20240102)
    pages = {}
    for n in range(RANDOM_PAGES):
        svgs = [_svg(rng) for _ in range(3)]  # few distinct graphics, used again and again
        title = "" if n % 7 == 3 else f"<title>Page {n}</title>"
        body = "".join(_node(rng, rng.randint(2, 6), svgs) for _ in range(rng.randint(1, 12)))
        pages[f"random-{n}"] = f"<html><head>{title}</head><body>{body}</body></html>"
    return pages


def generated_pages() -> dict[str, str]:
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        from bench_html_road import generated_pages as bench_pages
    finally:
        sys.path.remove(str(ROOT / "bench"))
    return {name.removeprefix("generated: "): text for name, text in bench_pages(random.Random(7)).items()}


def _fingerprint(value) -> str:
    text = json.dumps(value, ensure_ascii=False, default=repr)
    count = len(value) if isinstance(value, list) else 1
    return f"{count}:{hashlib.sha256(text.encode()).hexdigest()[:32]}"


def road_fingerprints(text: str) -> dict:
    from vorn_tavrine.chunker.structured_element import StructuredElementChunker
    from vorn_tavrine.loader.html import HTMLFlatLoader, HTMLNestedLoader
    from vorn_tavrine.parser.html import HTMLFlatParser, HTMLNestedParser

    out = {}
    for kind, loader, parser in (("flat", HTMLFlatLoader, HTMLFlatParser), ("nested", HTMLNestedLoader,
                                                                             HTMLNestedParser)):
        counter = itertools.count(1)
        with mock.patch("uuid.uuid4", lambda: uuid.UUID(int=next(counter))):
            try:
                loaded = loader().load(text, element_metadata=dict(HEAD))
            except Exception as error:  # a page the loader refuses: its error is the output
                out[kind] = {"error": f"{type(error).__name__}: {error}"}
                continue
            # The stages may change the lists they are given: each is fingerprinted before the next runs.
            stages = {"load": _fingerprint(loaded)}
            parsed = parser().parse(loaded)
            stages["parse"] = _fingerprint(parsed)
            stages["chunk"] = _fingerprint(StructuredElementChunker().chunk(parsed))
        out[kind] = stages
    return out


def _recorded() -> dict:
    return json.loads(FIXTURE.read_text())


@pytest.mark.skipif(not CORPUS_PAGES, reason="shared corpus not present")
@pytest.mark.parametrize("path", CORPUS_PAGES, ids=lambda p: p.name)
def test_corpus_html_road_output_unchanged(path):
    assert road_fingerprints(path.read_text(encoding="utf-8")) == _recorded()[f"corpus/{path.name}"]


@pytest.mark.parametrize("name", sorted(generated_pages()))
def test_generated_html_road_output_unchanged(name):
    assert road_fingerprints(generated_pages()[name]) == _recorded()[f"generated/{name}"]


@pytest.mark.parametrize("name", sorted(random_pages()))
def test_random_html_road_output_unchanged(name):
    assert road_fingerprints(random_pages()[name]) == _recorded()[f"random/{name}"]


def _update() -> None:
    recorded = {f"corpus/{p.name}": road_fingerprints(p.read_text(encoding="utf-8")) for p in CORPUS_PAGES}
    recorded.update({f"generated/{k}": road_fingerprints(v) for k, v in generated_pages().items()})
    recorded.update({f"random/{k}": road_fingerprints(v) for k, v in random_pages().items()})
    FIXTURE.write_text(json.dumps(recorded, indent=1, sort_keys=True) + "\n")
    print(f"wrote {FIXTURE} ({len(recorded)} pages)")


if __name__ == "__main__":
    if "--update" in sys.argv:
        _update()
