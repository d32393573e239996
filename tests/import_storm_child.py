"""Child of tests/test_import_storms.py: first imports and first uses from many threads that a barrier releases
together, in a fresh interpreter whose threads hand the GIL on every 10 microseconds; prints what each thread
gave as one JSON line.

    python import_storm_child.py modules SEED THREADS PER   each thread imports PER module paths of the package,
                                                         drawn at random (SEED); a module's result is the names
                                                         it exports, read back, or the error its import raised
    python import_storm_child.py families SEED THREADS DIR  each thread's first call is one family's first use
                                                         that imports an outside library (DIR holds the inputs)
    python import_storm_child.py serial DIR              each family's first use once, one after the other
    python import_storm_child.py media THREADS DIR       threads whose first call converts DIR/pcm.mkv's sound
    python import_storm_child.py half-built THREADS      threads whose first call imports an outside package's
                                                         submodule by name while one of them initialises the package
"""

from __future__ import annotations

import hashlib
import importlib
import json
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from first_use_child import _stable, together  # noqa: E402

SWITCH_INTERVAL = 1e-5


def exported(name: str) -> str:
    """The module imported by its path, and every name it exports read from it."""
    module = importlib.import_module(name)
    assert sys.modules[name] is module, name
    names = list(getattr(module, "__all__", ()))
    for n in names:
        getattr(module, n)
    return f"{name}:{','.join(names)}"


def module_storm(seed: int, threads: int, per: int) -> list:
    import vorn_tavrine._core as core

    # The crawler's own library is not safe to import from many threads at once; it is imported first.
    for name in ("scrapy", "scrapy.crawler", "scrapy.http", "scrapy.linkextractors", "scrapy.spiders",
                 "scrapy.spiders.sitemap", "scrapy.utils.misc", "scrapy.utils.sitemap"):
        importlib.import_module(name)
    names = list(core.module_names())
    draw = random.Random(seed)
    plans = [draw.sample(names, per) for _ in range(threads)]

    def task(plan: list[str]):
        def run() -> list:
            out = []
            for name in plan:
                try:
                    out.append(exported(name))
                except Exception as error:  # noqa: BLE001 - the error is the result
                    out.append(f"{name}: {type(error).__name__}: {error}")
            return out
        return run

    sys.setswitchinterval(SWITCH_INTERVAL)
    return together([task(plan) for plan in plans])


def digest(value) -> str:
    text = value if isinstance(value, bytes) else json.dumps(value, sort_keys=True, default=repr).encode()
    return hashlib.sha256(text).hexdigest()[:24]


def stable_elements(elements: list) -> str:
    """Loaded elements without what differs between runs (random ids, load times)."""
    return _stable(elements)


SVG_PAGE = ('<html><body><p>before</p><svg width="40" height="20" viewBox="0 0 4 2">'
            '<rect width="2" height="2" fill="red"/></svg><p>after</p></body></html>')


def media(folder: Path) -> str:
    from vorn_tavrine.loader.video import video_loader_utils

    return digest(video_loader_utils.convert_video_to_audio_bytes(str(folder / "pcm.mkv")))


def tables(folder: Path) -> str:
    from vorn_tavrine.loader.csv import PandasLoader

    return stable_elements(PandasLoader().load(str(folder / "table.csv")))


def svg(folder: Path) -> str:
    from vorn_tavrine.loader.html import HTMLFlatLoader

    elements = HTMLFlatLoader().load(SVG_PAGE)
    assert any(e["metadata"].get("media") for e in elements), elements
    return stable_elements(elements)


def pdf_tables(folder: Path) -> str:
    from vorn_tavrine.loader.pdf import PDFMinerLoader, PDFPlumberLoader

    path = str(folder / "tables.pdf")
    return stable_elements(PDFPlumberLoader().load(path, loaded_elements=PDFMinerLoader().load(path)))


_store_count = iter(range(1_000_000))


def stores(folder: Path) -> str:
    from vorn_tavrine.indexer.vector import VectorDBIndexer

    n = next(_store_count)
    chunks = [{"text": f"text of c-{i}", "structure": "paragraph",
               "metadata": {"source": "doc.txt", "file_id": "f", "chunk_id": f"c-{i}", "order": float(i)}}
              for i in range(3)]
    return digest(VectorDBIndexer().index_chunks(
        chunks, em_invoker_kwargs={"model_id": "local/hash-8", "config": {"dimension": 8}}, db_engine="chroma",
        db_config={"collection_name": f"storm-{n}", "persist_directory": str(folder / f"chroma-{n}")}))


FAMILIES = {"media": media, "tables": tables, "svg": svg, "pdf-tables": pdf_tables, "stores": stores}


def family_storm(seed: int, threads: int, folder: Path) -> list:
    kinds = [list(FAMILIES)[i % len(FAMILIES)] for i in range(threads)]
    random.Random(seed).shuffle(kinds)
    sys.setswitchinterval(SWITCH_INTERVAL)
    results = together([lambda k=kind: FAMILIES[k](folder) for kind in kinds])
    return [[kind, out] for kind, out in zip(kinds, results)]


def half_built(threads: int) -> list:
    """Threads whose first call reads the video utilities' resampling module, an outside package's submodule
    bound on first use: the first thread's import initialises the package while the others import the
    submodule by name."""
    from vorn_tavrine.loader.video import video_loader_utils

    assert "scipy" not in sys.modules
    sys.setswitchinterval(SWITCH_INTERVAL)
    return together([lambda: video_loader_utils.signal.resample_poly.__name__] * threads)


def first_media_calls(threads: int, folder: Path) -> list:
    """Threads whose first call converts the same small video's sound, in a fresh interpreter."""
    sys.setswitchinterval(SWITCH_INTERVAL)
    return together([lambda: media(folder)] * threads)


def main(argv: list[str]) -> object:
    mode, rest = argv[0], argv[1:]
    if mode == "modules":
        return module_storm(int(rest[0]), int(rest[1]), int(rest[2]))
    if mode == "families":
        return family_storm(int(rest[0]), int(rest[1]), Path(rest[2]))
    if mode == "serial":
        return {kind: run(Path(rest[0])) for kind, run in FAMILIES.items()}
    if mode == "media":
        return first_media_calls(int(rest[0]), Path(rest[1]))
    if mode == "half-built":
        return half_built(int(rest[0]))
    raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    print(json.dumps(main(sys.argv[1:])))
