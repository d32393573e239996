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
from corpus import corpus_files
from html_pages import random_pages

ROOT = Path(__file__).resolve().parents[1]
FIXTURE = Path(__file__).resolve().parent / "html_road_outputs.json"
CORPUS_PAGES = corpus_files("html", "*.html")
HEAD = {"source": "https://example.org/dir/page.html", "source_type": "html", "loaded_datetime": "2024-01-02 03:04:05"}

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
