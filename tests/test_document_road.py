"""The PDF road (pipeline loader with the PyMuPDF loader, pipeline parser with the
PDF parser, structured-element chunker) gives the same elements and chunks as
the recorded outputs, over the corpus PDFs and the generated benchmark PDF.

Each stage's output is fingerprinted: the JSON of its element mappings, with
the load time fixed, media ids drawn from a counter and every image replaced by
a hash of its decoded pixels (so only its encoding may change).
After an intended change of output, write the fingerprints again with
`PYTHONPATH=build/dev:platform python tests/test_document_road.py --update`.
"""

from __future__ import annotations

import base64
import datetime as _datetime
import hashlib
import io
import json
import itertools
import sys
import uuid
from pathlib import Path
from unittest import mock

import pytest
from corpus import corpus_files
from PIL import Image

ROOT = Path(__file__).resolve().parents[1]
FIXTURE = Path(__file__).resolve().parent / "document_road_outputs.json"
BENCH_PAGES = 30  # three table pages; the benchmark runs 300
# Every PDF of the shared corpus: its own PDFs and the regulations.
CORPUS_FILES = [*corpus_files("pdf", "*.pdf"), *corpus_files("regulation", "*.pdf")]


class _FixedNow(_datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2024, 1, 2, 3, 4, 5, tzinfo=tz)


def _pixels(content: str) -> str:
    with Image.open(io.BytesIO(base64.b64decode(content))) as image:
        image.load()
        digest = hashlib.sha256(image.tobytes()).hexdigest()[:16]
        return f"pixels:{image.mode}:{image.size[0]}x{image.size[1]}:{digest}"


def _canonical(value):
    if isinstance(value, dict):
        return {key: _pixels(item) if key == "media_content" and value.get("media_content_type") == "base64"
                else _canonical(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_canonical(item) for item in value]
    return value


def _fingerprint(elements) -> str:
    text = json.dumps(_canonical(elements), ensure_ascii=False, default=repr)
    return f"{len(elements)}:{hashlib.sha256(text.encode()).hexdigest()[:32]}"


def road_fingerprints(path: Path) -> dict:
    from vorn_tavrine.chunker.structured_element import StructuredElementChunker
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.loader.pipeline_loader import PipelineLoader
    from vorn_tavrine.parser.document.pdf_parser import PDFParser
    from vorn_tavrine.parser.pipeline_parser import PipelineParser

    loader = PipelineLoader()
    loader.add_loader(PyMuPDFLoader())
    parser = PipelineParser()
    parser.add_parser(PDFParser())
    # Media ids (random) reach the chunks' texts and ids: drawn from a counter here.
    counter = itertools.count(1)
    with mock.patch("vorn_tavrine.loader.loader_utils.datetime", _FixedNow), \
            mock.patch("vorn_core.schema.multimodal.uuid.uuid4", lambda: uuid.UUID(int=next(counter))):
        try:
            loaded = loader.load(str(path))
        except Exception as error:  # a file the loader refuses: its error is the output
            return {"error": f"{type(error).__name__}: {error}"}
    # The stages may hand on the lists they were given: fingerprint each before the next runs.
    out = {"load": _fingerprint(loaded)}
    parsed = parser.parse(loaded)
    out["parse"] = _fingerprint(parsed)
    out["chunk"] = _fingerprint(StructuredElementChunker().chunk(parsed))
    return out


def bench_pdf(folder: Path) -> Path:
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        from make_bench_pdf import make_pdf
    finally:
        sys.path.remove(str(ROOT / "bench"))
    return make_pdf(folder / f"bench_{BENCH_PAGES}.pdf", BENCH_PAGES)


def _recorded() -> dict:
    return json.loads(FIXTURE.read_text())


def _key(path: Path) -> str:
    return f"{path.parent.name}/{path.name}"


@pytest.mark.skipif(not CORPUS_FILES, reason="shared corpus not present")
def test_every_corpus_pdf_has_recorded_outputs():
    recorded = set(_recorded()) - {"generated"}
    assert {_key(p) for p in CORPUS_FILES} == recorded, "the corpus changed: write the fingerprints again (--update)"


@pytest.mark.skipif(not CORPUS_FILES, reason="shared corpus not present")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=lambda p: p.name)
def test_corpus_pdf_road_output_unchanged(path):
    assert road_fingerprints(path) == _recorded().get(_key(path)), f"no or other recorded outputs for {_key(path)}"


def test_generated_pdf_road_output_unchanged(tmp_path):
    assert road_fingerprints(bench_pdf(tmp_path)) == _recorded()["generated"]


def _update() -> None:
    import tempfile

    recorded = {_key(p): road_fingerprints(p) for p in CORPUS_FILES}
    with tempfile.TemporaryDirectory() as folder:
        recorded["generated"] = road_fingerprints(bench_pdf(Path(folder)))
    FIXTURE.write_text(json.dumps(recorded, indent=1, sort_keys=True) + "\n")
    print(f"wrote {FIXTURE} ({len(recorded)} documents)")


if __name__ == "__main__":
    if "--update" in sys.argv:
        _update()
