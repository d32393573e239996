"""Delimited-text and DOCX loader throughput: python bench/bench_csv_docx.py [csv_mb] [pages].

1. CSV: a generated file of about `csv_mb` MB (default 100; five text columns)
   through `PandasLoader.load`, beside pandas reading the same file (the same
   settings as the loader, and pandas' defaults); rows per second and the peak
   resident memory of each, every run in its own child process.
2. DOCX: a generated document of about `pages` pages (default 300; 15
   paragraphs and one 6 x 4 table a page) through `DOCX2PythonLoader.load`,
   `PythonDOCXLoader.load` and `PythonDOCXTableLoader.load`, beside python-docx opening it and reading
   every paragraph's text.
Inputs are generated in a temporary directory.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

CHILD = textwrap.dedent(
    """
    import json, resource, sys, time
    kind, path = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    if kind == "loader":
        from vorn_tavrine.loader.csv import PandasLoader
        rows = len(PandasLoader().load(path, sep=",")[0]["metadata"]["raw_table"])
    elif kind == "pandas-same":
        import pandas as pd
        rows = len(pd.read_csv(path, sep=",", header=None, engine="python", na_filter=False, dtype=str))
    elif kind == "pandas-default":
        import pandas as pd
        rows = len(pd.read_csv(path, header=None))
    elif kind == "docx-loader":
        from vorn_tavrine.loader.docx import PythonDOCXLoader
        rows = len(PythonDOCXLoader().load(path))
    elif kind == "docx2python-loader":
        from vorn_tavrine.loader.docx import DOCX2PythonLoader
        rows = len(DOCX2PythonLoader().load(path))
    elif kind == "docx-table-loader":
        from vorn_tavrine.loader.docx import PythonDOCXTableLoader
        rows = len(PythonDOCXTableLoader().load(path))
    else:
        import docx
        rows = len([p.text for p in docx.Document(path).paragraphs])
    took = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"rows": rows, "seconds": took, "peak_mb": peak}))
    """
)


def run(kind: str, path: Path) -> dict:
    out = subprocess.run([sys.executable, "-c", CHILD, kind, str(path)], check=True, capture_output=True,
                         text=True, env=os.environ)
    return json.loads(out.stdout.strip().splitlines()[-1])


def make_csv(path: Path, megabytes: int) -> None:
    line = 0
    target = megabytes * 1_000_000
    with path.open("w") as f:
        while f.tell() < target:
            f.write("".join(f"r{line}-{c:02d}-{'x' * 12},007,\"q, {line}\",1.50,text {line % 97}\n"
                            for c in range(1000)))
            line += 1000


def make_docx(path: Path, pages: int) -> None:
    import docx

    d = docx.Document()
    for page in range(pages):
        d.add_heading(f"Chapter {page}", level=1)
        for n in range(15):
            d.add_paragraph(f"Page {page} paragraph {n}: " + "lorem ipsum dolor sit amet " * 4)
        t = d.add_table(rows=6, cols=4)
        for r in range(6):
            for c in range(4):
                t.cell(r, c).text = f"{page}.{r}.{c}"
        d.add_page_break()
    d.save(path)


def main() -> None:
    csv_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    with tempfile.TemporaryDirectory() as tmp:
        csv_path = Path(tmp) / "bench.csv"
        make_csv(csv_path, csv_mb)
        size = csv_path.stat().st_size / 1e6
        print(f"CSV {size:.0f} MB")
        results = {kind: run(kind, csv_path) for kind in ("loader", "pandas-same", "pandas-default")}
        for kind, r in results.items():
            print(f"  {kind:16s} {r['rows']:>9,} rows {r['seconds']:7.1f} s {r['rows'] / r['seconds']:>10,.0f} rows/s"
                  f" peak {r['peak_mb']:7.0f} MB")
        print(f"  loader / pandas (same settings): time {results['loader']['seconds'] / results['pandas-same']['seconds']:.2f}x,"
              f" peak memory {results['loader']['peak_mb'] / results['pandas-same']['peak_mb']:.2f}x")
        docx_path = Path(tmp) / "bench.docx"
        make_docx(docx_path, pages)
        print(f"DOCX {pages} pages ({docx_path.stat().st_size / 1e6:.1f} MB)")
        base = run("python-docx", docx_path)
        for kind in ("docx2python-loader", "docx-loader", "docx-table-loader", "python-docx"):
            r = base if kind == "python-docx" else run(kind, docx_path)
            print(f"  {kind:19s} {r['rows']:>7,} items {r['seconds']:6.2f} s ({r['seconds'] / base['seconds']:.2f}x"
                  f" python-docx) peak {r['peak_mb']:5.0f} MB")


if __name__ == "__main__":
    main()
