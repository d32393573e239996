"""The direct file URL downloader over loopback, and the nested HTML parser.

Downloads: a file of N MB (default 200, generated in a temporary folder and
removed afterwards) served by a local HTTP server, saved once by
`DirectFileURLDownloader` and once by plain `requests` streaming the same
file to disk in chunks of the same size; throughput of each, their ratio, and
the peak resident memory of each run in a child process at N/4 and N MB
(flat when the body is streamed).

HTML: `HTMLNestedParser` over the nested loader's output of every page of the
shared corpus (the loading is not timed): elements per second.

    PYTHONPATH=build/dev:platform python bench/bench_downloads.py [megabytes]
"""
from __future__ import annotations

import copy
import functools
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

CHILD = r"""
import json, resource, sys, time
from pathlib import Path
kind, url, out = sys.argv[1:4]
import requests
from vorn_tavrine.downloader import DirectFileURLDownloader
start = time.perf_counter()
if kind == "library":
    (saved,) = DirectFileURLDownloader(65536, retry_config={"max_retries": 0, "timeout": 30}).download(url, out)
else:
    saved = str(Path(out) / "plain.bin")
    with requests.Session() as s, s.get(url, stream=True, timeout=30) as r, open(saved, "wb") as f:
        r.raise_for_status()
        for chunk in r.iter_content(chunk_size=65536):
            if chunk:
                f.write(chunk)
elapsed = time.perf_counter() - start
size = Path(saved).stat().st_size
Path(saved).unlink()
print(json.dumps({"seconds": elapsed, "bytes": size, "max_rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


class Quiet(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_child(kind: str, url: str, out: str) -> dict:
    env = dict(os.environ)
    done = subprocess.run([sys.executable, "-c", CHILD, kind, url, out], capture_output=True, text=True, env=env,
                          check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def bench_downloads(megabytes: int) -> None:
    with tempfile.TemporaryDirectory() as folder:
        served = Path(folder) / "served"
        served.mkdir()
        block = os.urandom(1 << 20)
        for size in (megabytes // 4, megabytes):
            with open(served / f"f{size}.bin", "wb") as f:
                for _ in range(size):
                    f.write(block)
        server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(served)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}"
        out = str(Path(folder) / "out")
        os.makedirs(out)
        try:
            for size in (megabytes // 4, megabytes):
                url = f"{base}/f{size}.bin"
                runs = {kind: min((run_child(kind, url, out) for _ in range(3)), key=lambda r: r["seconds"])
                        for kind in ("plain", "library")}
                lib, plain = runs["library"], runs["plain"]
                mbps = {k: r["bytes"] / r["seconds"] / 1e6 for k, r in runs.items()}
                print(f"{size} MB: downloader {mbps['library']:.0f} MB/s, requests {mbps['plain']:.0f} MB/s, "
                      f"ratio {lib['seconds'] / plain['seconds']:.2f}; peak RSS downloader "
                      f"{lib['max_rss_kb'] / 1024:.0f} MiB, requests {plain['max_rss_kb'] / 1024:.0f} MiB")
        finally:
            server.shutdown()
            server.server_close()


def bench_nested_parser() -> None:
    from vorn_tavrine.loader.html.nested.html_nested_loader import HTMLNestedLoader
    from vorn_tavrine.parser.html import HTMLNestedParser

    corpus = ROOT.parent / "shared" / "corpus" / "html"
    if not corpus.is_dir():
        corpus = Path("/work/shared/corpus/html")
    pages = [HTMLNestedLoader().load(str(p)) for p in sorted(corpus.glob("*.html"))]
    parser = HTMLNestedParser()
    best, count = float("inf"), 0
    for _ in range(3):
        inputs = copy.deepcopy(pages)
        start = time.perf_counter()
        count = sum(len(parser.parse(nodes)) for nodes in inputs)
        best = min(best, time.perf_counter() - start)
    print(f"nested HTML parser: {len(pages)} pages, {count} elements in {best:.3f} s "
          f"({count / best:,.0f} elements/s)")


if __name__ == "__main__":
    bench_downloads(int(sys.argv[1]) if len(sys.argv) > 1 else 200)
    bench_nested_parser()
