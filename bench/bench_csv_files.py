"""The delimited-text loader on real files: python bench/bench_csv_files.py [repeats] [extra files...].

Every CSV and TSV file found in the installed packages of this interpreter, in
the system's data folders (numbers, hashes, release tables), in the shared
corpus (../shared/corpus/csv: polls, surveys, tweets, with line breaks and
text beyond ASCII; plus any file named on the command line) through `PandasLoader.load`, beside pandas'
`read_csv` of the same file at its defaults (tab-separated for .tsv files; the floor): the ratio per file,
its median and the ratio of the totals. The loader runs twice: as it is, and
with the data-frame library rendering every table (the table library's
function wrapped, so the direct rendering stands aside), which is the loader
before the direct rendering served it; both texts must be equal. Beside them,
pandas with the loader's own reading settings (the python engine, text cells,
no missing-value detection), the part of the loader's time that is the
reading it is asked to make, and the loader's own reading of the cells
(`pandas_loader._read_cells`, which stands in for that reading wherever it is
sure of the cells; the files it leaves to pandas are counted), each checked
equal to pandas' cells. For the corpus files, the road (the loader, then
`TableChunker.chunk` on its element) on both paths as well, with equal chunks, and the
chunker's own time within the road (best of the repeats).
"""

from __future__ import annotations

import glob
import os
import site
import statistics
import sys
import sysconfig
import time
from pathlib import Path

import pandas as pd
import tabulate

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import best_of  # noqa: E402

from vorn_tavrine.chunker.table import TableChunker  # noqa: E402
from vorn_tavrine.loader.csv import PandasLoader, pandas_loader  # noqa: E402

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus" / "csv"
if not CORPUS.is_dir():
    CORPUS = Path("/work/shared/corpus/csv")


def real_files(extra: list[str]) -> list[str]:
    roots = {sysconfig.get_paths()["purelib"], *site.getsitepackages(), "/usr/share/distro-info", "/usr/local/go/src"}
    found = set(extra) | {str(p) for p in CORPUS.glob("*") if p.suffix in (".csv", ".tsv")}
    for root in roots:
        for pattern in ("**/*.csv", "**/*.tsv"):
            found.update(glob.glob(os.path.join(root, pattern), recursive=True))
    return sorted(f for f in found if os.path.isfile(f) and os.path.getsize(f) > 0)


def library_only(fn):
    original = tabulate.tabulate

    def wrapped(*args, **kwargs):
        return original(*args, **kwargs)

    tabulate.tabulate = wrapped
    try:
        return fn()
    finally:
        tabulate.tabulate = original


def road(loader: PandasLoader, path: str, chunk_times: list[float] | None = None) -> list[dict]:
    loaded = loader.load(path)
    start = time.perf_counter()
    chunks = TableChunker().chunk(loaded)
    if chunk_times is not None:
        chunk_times.append(time.perf_counter() - start)
    return chunks


def main() -> None:
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    files = real_files(sys.argv[2:])
    loader = PandasLoader()
    rows, new_ratios, old_ratios, corpus = [], [], [], []
    totals = [0.0, 0.0, 0.0, 0.0, 0.0]
    left_to_pandas = []
    for path in files:
        try:
            sep = "\t" if path.endswith(".tsv") else ","
            floor, _ = best_of(repeats, lambda: pd.read_csv(path, sep=sep))
        except Exception as error:  # not a table pandas reads at its defaults
            print(f"  (left out {path}: {type(error).__name__})")
            continue
        new, out = best_of(repeats, lambda: loader.load(path))
        settings, frame = best_of(repeats, lambda: pd.read_csv(path, sep=sep, header=None, engine="python",
                                                               na_filter=False, dtype=str))
        direct, cells = best_of(repeats, lambda: pandas_loader._read_cells(path, sep))
        if cells is None:
            left_to_pandas.append(path)
            direct = settings
        else:
            assert cells == frame.fillna("").to_numpy().tolist(), path
        old, before = best_of(repeats, lambda: library_only(lambda: loader.load(path)))
        assert out[0]["text"] == before[0]["text"], path
        for i, t in enumerate((floor, new, old, settings, direct)):
            totals[i] += t
        new_ratios.append(new / floor)
        old_ratios.append(old / floor)
        rows.append((new / floor, old / floor, floor, new, old, path))
        if Path(path).parent == CORPUS:
            chunk_times = []
            road_new, chunks = best_of(repeats, lambda: road(loader, path, chunk_times))
            road_old, chunks_before = best_of(1, lambda: library_only(lambda: road(loader, path)))
            assert [c["text"] for c in chunks] == [c["text"] for c in chunks_before], path
            corpus.append((floor, new, old, road_new, road_old, min(chunk_times), path))
    print(f"{len(rows)} files, {sum(os.path.getsize(r[-1]) for r in rows) / 1e6:.1f} MB; texts identical on both paths")
    for new_r, old_r, floor, new, old, path in sorted(rows, reverse=True)[:8]:
        print(f"  {Path(path).name:<44} floor {floor * 1e3:7.1f} ms  loader {new * 1e3:7.1f} ms ({new_r:5.1f}x)  "
              f"library rendering {old * 1e3:7.1f} ms ({old_r:5.1f}x)")
    print(f"median per file: {statistics.median(new_ratios):.2f}x (library rendering {statistics.median(old_ratios):.2f}x)")
    print(f"in total: floor {totals[0]:.2f} s, loader {totals[1]:.2f} s ({totals[1] / totals[0]:.2f}x), "
          f"library rendering {totals[2]:.2f} s ({totals[2] / totals[0]:.2f}x); pandas with the loader's reading "
          f"settings {totals[3]:.2f} s ({totals[3] / totals[0]:.2f}x)")
    print(f"the loader's own reading of the cells (pandas' python engine for the {len(left_to_pandas)} files it "
          f"leaves to pandas): {totals[4]:.3f} s ({totals[4] / totals[0]:.2f}x the floor, "
          f"{totals[3] / totals[4]:.1f} times faster than the python engine); cells equal")

    if corpus:
        print(f"corpus ({CORPUS}), per file: ratios to pandas' read_csv; chunks identical on both paths")
        for floor, new, old, road_new, road_old, chunker, path in corpus:
            print(f"  {Path(path).name:<44} floor {floor * 1e3:7.1f} ms  loader {new / floor:6.1f}x (library rendering "
                  f"{old / floor:6.1f}x)  road {road_new / floor:6.1f}x (library rendering {road_old / floor:7.1f}x)  "
                  f"chunker on the road {chunker / floor:5.2f}x")
        floor_total = sum(c[0] for c in corpus)
        for name, at in (("loader", 1), ("library rendering loader", 2), ("road", 3), ("library rendering road", 4),
                         ("chunker on the road", 5)):
            ratios = [c[at] / c[0] for c in corpus]
            print(f"  {name}: median per file {statistics.median(ratios):.2f}x, "
                  f"in total {sum(c[at] for c in corpus) / floor_total:.2f}x")


if __name__ == "__main__":
    main()
