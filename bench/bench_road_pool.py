"""The PDF road over many files in worker processes: python bench/bench_road_pool.py [files] [workers...].

The corpus PDFs (shared corpus, pdf and regulation folders; a file the loader
refuses, the encrypted one, is left out) are repeated to `files` files (2,000
by default) and sent through the PDF road (pipeline loader with the PyMuPDF
loader, pipeline parser with the PDF parser, structured-element chunker) in a
process pool of each worker count (1, 2, 4 and 8 by default). The road's
components are built once in the parent and pickled to the workers with each
task. Prints files per second against workers, the speed-up over one worker,
and whether every result equals the serial run's in this process.
"""

from __future__ import annotations

import hashlib
import json
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.loader.pdf import PyMuPDFLoader
from vorn_tavrine.loader.pipeline_loader import PipelineLoader
from vorn_tavrine.parser.document.pdf_parser import PDFParser
from vorn_tavrine.parser.pipeline_parser import PipelineParser

ROOT = Path(__file__).resolve().parents[1]
CORPUS = next((p / "shared" / "corpus" for p in (ROOT.parent, ROOT.parents[1]) if (p / "shared" / "corpus").is_dir()),
              ROOT.parent / "shared" / "corpus")


def road() -> tuple:
    loader = PipelineLoader()
    loader.add_loader(PyMuPDFLoader())
    parser = PipelineParser()
    parser.add_parser(PDFParser())
    return loader, parser, StructuredElementChunker()


def digest(chunks: list[dict]) -> str:
    """The chunks as one hash, without their load time and the file id drawn from it (each run stamps its own)."""
    file_ids = {c["metadata"].get("file_id") for c in chunks} - {None}
    stable = [{**c, "metadata": {k: v for k, v in c["metadata"].items() if k != "loaded_datetime"}} for c in chunks]
    text = json.dumps(stable, sort_keys=True, default=repr)
    for file_id in file_ids:
        text = text.replace(file_id, "<file id>")
    return hashlib.sha256(text.encode()).hexdigest()


def run_one(components: tuple, path: str) -> str:
    loader, parser, chunker = components
    return digest(chunker.chunk(parser.parse(loader.load(path))))


def corpus_work(components: tuple, count: int, run) -> tuple[list[str], dict[str, object], list[str]]:
    """The corpus PDFs the road loads, each one's serial result by `run`, and `count` of them repeated."""
    files, serial = [], {}
    for file in sorted([*CORPUS.glob("pdf/*.pdf"), *CORPUS.glob("regulation/*.pdf")]):
        try:
            serial[str(file)] = run(components, str(file))
        except Exception as error:  # refused by the loader: left out
            print(f"(left out {file.name}: {type(error).__name__})")
            continue
        files.append(str(file))
    work = [files[i % len(files)] for i in range(count)]
    print(f"{len(work)} files ({len(files)} corpus PDFs repeated), {os.cpu_count()} cores")
    return files, serial, work


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    pools = [int(a) for a in sys.argv[2:]] or [1, 2, 4, 8]
    components = road()
    files, serial, work = corpus_work(components, count, run_one)
    first = None
    for workers in pools:
        with ProcessPoolExecutor(max_workers=workers) as pool:
            list(pool.map(run_one, [components] * workers, files[:workers]))  # the workers' imports
            start = time.perf_counter()
            results = list(pool.map(run_one, [components] * len(work), work, chunksize=8))
            took = time.perf_counter() - start
        same = all(r == serial[p] for r, p in zip(results, work))
        rate = len(work) / took
        first = first or rate
        print(f"  {workers} workers: {took:7.2f} s  {rate:7.1f} files/s  x{rate / first:4.2f}  "
              f"identical to the serial run: {same}")


if __name__ == "__main__":
    main()
