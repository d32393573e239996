"""The PDF road against its engine: python bench/bench_road.py [pages] [repeats].

The road is the pipeline loader with the PyMuPDF loader, the pipeline parser
with the PDF parser and the structured-element chunker, from PDF file to
chunks. The floor is PyMuPDF's own `page.get_text("dict")` over every page of
the same file. One run prints, for the generated PDF (bench/make_bench_pdf.py)
and for the corpus PDFs (shared corpus, pdf and regulation), the floor, every
stage's time and the ratio of the road to the floor, in total and for the
worst file; then the record round trip
per element (`Element.from_list_dict` + `to_list_dict`) beside pydantic's own
`model_validate` + `model_dump` of the same mappings, and the PDF parser's own
passes per element.

One road (loader, parser, chunker) serves every file and repeat, as a caller
keeps one: the loader's worker threads live as long as the loader.
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_bench_pdf import bench_pdf, floor  # noqa: E402
from timing import best_of  # noqa: E402

from vorn_tavrine.chunker.structured_element import StructuredElementChunker  # noqa: E402
from vorn_tavrine.loader.pdf import PyMuPDFLoader  # noqa: E402
from vorn_tavrine.loader.pipeline_loader import PipelineLoader  # noqa: E402
from vorn_tavrine.model.element import Element  # noqa: E402
from vorn_tavrine.parser.document.pdf_parser import PDFParser  # noqa: E402
from vorn_tavrine.parser.pipeline_parser import PipelineParser  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
CORPUS = next((p / "shared" / "corpus" for p in (ROOT.parent, ROOT.parents[1]) if (p / "shared" / "corpus").is_dir()),
              ROOT.parent / "shared" / "corpus")


def make_road():
    loader = PipelineLoader()
    loader.add_loader(PyMuPDFLoader())
    parser = PipelineParser()
    parser.add_parser(PDFParser())
    return loader, parser, StructuredElementChunker()


def stages(road, path: str) -> tuple[list[float], list[int]]:
    loader, parser, chunker = road
    times, counts = [], []
    loaded = timed(times, lambda: loader.load(path))
    parsed = timed(times, lambda: parser.parse(loaded))
    chunks = timed(times, lambda: chunker.chunk(parsed))
    counts = [len(loaded), len(parsed), len(chunks)]
    return times, counts


def timed(times: list, fn):
    import time

    start = time.perf_counter()
    out = fn()
    times.append(time.perf_counter() - start)
    return out


def best_stages(road, path: str, repeats: int) -> tuple[list[float], list[int]]:
    best, counts = None, None
    for _ in range(repeats):
        times, counts = stages(road, path)
        best = times if best is None or sum(times) < sum(best) else best
    return best, counts


def report(label: str, base: float, times: list[float], counts: list[int], goal: float) -> None:
    total = sum(times)
    print(f"{label}")
    floor_label = 'floor: get_text("dict")'
    print(f"  {floor_label:<28} {base * 1e3:9.1f} ms")
    for name, seconds, count in zip(("load", "parse", "chunk"), times, counts):
        print(f"  {name:<28} {seconds * 1e3:9.1f} ms  {count:7d} out  {seconds / base:5.2f}x floor")
    print(f"  {'road':<28} {total * 1e3:9.1f} ms  ratio {total / base:5.2f}x floor (goal {goal}x)")


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    files = sorted([*CORPUS.glob("pdf/*.pdf"), *CORPUS.glob("regulation/*.pdf")])
    if not files:
        sys.exit(f"bench_road: no corpus PDFs in {CORPUS}/pdf or {CORPUS}/regulation; the shared corpus sits "
                 "beside the checkout (../shared/corpus) or beside the folder of worktrees")
    path = bench_pdf(pages)
    source = str(path)

    road = make_road()
    base, _ = best_of(repeats, lambda: floor(source))
    times, counts = best_stages(road, source, repeats)
    report(f"generated PDF, {pages} pages", base, times, counts, 1.5)
    parsed_generated = PDFParser().parse(PyMuPDFLoader().load(source))

    corpus_base, corpus_times, corpus_counts, per_file = 0.0, [0.0, 0.0, 0.0], [0, 0, 0], []
    for file in files:
        try:
            times, counts = best_stages(road, str(file), repeats)
        except Exception as error:  # a file the loader refuses (encrypted) is left out of both sides
            print(f"  (left out {file.name}: {type(error).__name__})")
            continue
        file_base, _ = best_of(repeats, lambda file=file: floor(str(file)))
        corpus_base += file_base
        corpus_times = [a + b for a, b in zip(corpus_times, times)]
        corpus_counts = [a + b for a, b in zip(corpus_counts, counts)]
        per_file.append((sum(times) / file_base, file.name, file_base, times))
    report(f"corpus, {len(per_file)} PDFs", corpus_base, corpus_times, corpus_counts, 1.6)
    worst = sorted(per_file, reverse=True)
    print(f"  worst file {worst[0][0]:5.2f}x floor (goal 3x); the five worst:")
    for ratio, name, file_base, times in worst[:5]:
        print(f"    {name:<58} floor {file_base * 1e3:7.1f} ms  road {sum(times) * 1e3:7.1f} ms  {ratio:5.2f}x")

    mappings = parsed_generated
    n = len(mappings)
    ours, theirs = float("inf"), float("inf")
    for _ in range(max(repeats, 5)):  # interleaved, so both sides see the same machine
        ours = min(ours, best_of(1, lambda: Element.to_list_dict(Element.from_list_dict(mappings)))[0])
        theirs = min(theirs, best_of(1, lambda: [Element.model_validate(m).model_dump() for m in mappings])[0])
    print(f"record round trip, {n} elements of the generated PDF")
    print(f"  {'from_list_dict + to_list_dict':<36} {ours / n * 1e6:7.2f} us/element")
    print(f"  {'model_validate + model_dump':<36} {theirs / n * 1e6:7.2f} us/element")
    print(f"  ratio {ours / theirs:5.2f}x (goal 1.3x)")

    loaded = PyMuPDFLoader().load(source)
    parser = PDFParser()
    parse_all, _ = best_of(repeats, lambda: parser.parse(loaded))
    convert, _ = best_of(repeats, lambda: Element.to_list_dict(Element.from_list_dict(loaded)))
    own = max(parse_all - convert, 0.0)
    print(f"PDF parser, {len(loaded)} elements: {parse_all / len(loaded) * 1e6:.2f} us/element in all, "
          f"its own passes {own / len(loaded) * 1e6:.2f} us/element apart from the record round trip (goal 10)")


if __name__ == "__main__":
    main()
