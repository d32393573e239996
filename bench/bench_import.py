"""Import time of every module path: python bench/bench_import.py [repeats] [prefix ...].

Each registered module and package (vorn_tavrine._core.module_names(), or
those under the given prefixes) is imported first thing in a fresh
interpreter, `repeats` times (3 by default); the best wall time of the
process is set beside a bare interpreter (`python -c pass`, best of the same
number of runs) as milliseconds above it and as a ratio to it. A module that
does not import (an optional extra that is not installed) shows its error
instead. The slowest paths come first.
"""

from __future__ import annotations

import os
import subprocess
import sys
import time


def best_run(code: str, repeats: int, env: dict[str, str]) -> tuple[float, str]:
    best, error = float("inf"), ""
    for _ in range(repeats):
        start = time.perf_counter()
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=False)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            lines = result.stderr.strip().splitlines()
            return elapsed, lines[-1] if lines else f"exit {result.returncode}"
        best = min(best, elapsed)
    return best, error


def main(argv: list[str]) -> int:
    repeats = int(argv[1]) if len(argv) > 1 else 3
    prefixes = argv[2:]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    import vorn_tavrine._core as core

    names = [n for n in core.module_names() if not n.startswith("vorn_tavrine._")]
    if prefixes:
        names = [n for n in names if any(n == p or n.startswith(p + ".") for p in prefixes)]
    bare, _ = best_run("pass", repeats, env)
    top, _ = best_run("import vorn_tavrine", repeats, env)
    rows = []
    for name in names:
        elapsed, error = best_run(f"import {name}", repeats, env)
        rows.append((elapsed, name, error))
    rows.sort(key=lambda row: (row[2] != "", -row[0]))
    print(f"bare interpreter: {bare * 1000:.0f} ms; import vorn_tavrine: +{(top - bare) * 1000:.0f} ms "
          f"({top / bare:.2f}x); best of {repeats}")
    print(f"{'module path':<86} {'+ms':>7} {'ratio':>7}")
    for elapsed, name, error in rows:
        if error:
            print(f"{name:<86} {'-':>7} {'-':>7}  {error[:160]}")
        else:
            print(f"{name:<86} {(elapsed - bare) * 1000:>7.0f} {elapsed / bare:>6.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
