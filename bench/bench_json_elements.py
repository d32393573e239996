"""The element-list loader on a generated element list (100 MB by default)
beside `json.load` plus `Element.from_list_dict` of the same file: wall time,
the ratio, and the peak resident memory of each, every variant in a child
process of its own so that one does not inherit the other's heap.

    PYTHONPATH=build/dev:platform python bench/bench_json_elements.py [megabytes] [repeats]
"""
from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

OUT = Path(__file__).resolve().parent / "out"

CHILD = r"""
import json, resource, sys, time
from timing import best_of
path, variant, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
from vorn_tavrine.loader.json import JSONElementsLoader
from vorn_tavrine.model import Element
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if variant == "loader":
    loader = JSONElementsLoader()
    run = lambda: loader.load(path)
elif variant == "loader+file_id":
    loader = JSONElementsLoader()
    run = lambda: loader.load(path, file_id="new-file")
else:
    def run():
        with open(path, encoding="utf-8") as f:
            return Element.from_list_dict(json.load(f))
seconds, result = best_of(repeats, run)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"seconds": seconds, "elements": len(result), "peak_mb": (peak - base) / 1024}))
"""


def make_file(megabytes: int) -> Path:
    OUT.mkdir(exist_ok=True)
    path = OUT / f"elements-{megabytes}mb.json"
    if path.exists():
        return path
    target = megabytes * 1_000_000
    with open(path, "w", encoding="utf-8") as f:
        f.write("[")
        written, i = 1, 0
        while written < target:
            element = {
                "text": f"Paragraph {i}: " + "lorem ipsum dolor sit amet, consectetur adipiscing elit " * 3,
                "structure": "paragraph",
                "metadata": {"source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-02 03:04:05",
                             "page_number": i // 40 + 1, "file_id": "old-file", "chunk_id": f"old-file-{i}",
                             "previous_chunk": f"old-file-{i - 1}" if i else None, "next_chunk": f"old-file-{i + 1}",
                             "coordinates": [10.5, 20.25, 300.0, 40.75]},
            }
            text = ("," if i else "") + json.dumps(element)
            f.write(text)
            written += len(text)
            i += 1
        f.write("]")
    return path


def run(path: Path, variant: str, repeats: int) -> dict:
    here = Path(__file__).resolve().parent
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(here), env.get("PYTHONPATH", "")])
    out = subprocess.run([sys.executable, "-c", CHILD, str(path), variant, str(repeats)], check=True,
                         capture_output=True, text=True, env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def main() -> None:
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    path = make_file(megabytes)
    print(f"{path.name}: {path.stat().st_size / 1e6:.0f} MB")
    peer = run(path, "json.load+from_list_dict", repeats)
    print(f"  json.load + Element.from_list_dict: {peer['seconds']:.2f} s, {peer['elements']} elements, "
          f"peak +{peer['peak_mb']:.0f} MB")
    for variant in ("loader", "loader+file_id"):
        r = run(path, variant, repeats)
        print(f"  {variant:<34}: {r['seconds']:.2f} s ({r['seconds'] / peer['seconds']:.2f}x), "
              f"peak +{r['peak_mb']:.0f} MB ({r['peak_mb'] / peer['peak_mb']:.2f}x)")


if __name__ == "__main__":
    main()
