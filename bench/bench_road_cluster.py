"""The PDF road on Ray and on Spark beside a process pool and one process:
python bench/bench_road_cluster.py [files] [workers...].

Ray and Spark are optional (`pip install "ray[data]" pyspark`; Spark needs
Java 17); a framework that is not installed is left out of the table. The
road is `bench_road_pool.road()` (pipeline loader with the PyMuPDF loader,
pipeline parser with the PDF parser, structured-element chunker), built once
in this process and shipped to the workers: pickled with every pool task, put
once in Ray's object store (Ray tasks, and Ray Data's `map_batches` as tasks
over the same worker processes), broadcast once by Spark. The corpus PDFs are
repeated to `files` files (1,000 by default) and run with 1, 2, 4 and 8
workers by default: batches of 8 files, on a local Ray of that many CPUs and
on Spark's `mapPartitions` with a `local[N]` master. Before the runs it prints
roughly how long the whole bench will take (from the serial pass over the
corpus); then a table with a row per worker count and a column per framework:
files per second, the ratio to one process, and whether every result equals
the serial run's (the same file ids, the same chunk ids in order, the same
chunk texts). Each worker count runs twice: warm (the workers' imports made
by one call each before the timed run) and cold (no warm-up call: every
worker's first call, and so its imports, comes in the timed run, all
starting together; the process pool's workers are then fresh interpreters,
started with "spawn", rather than forks of this process, which has imported
the road already).
"""

from __future__ import annotations

import hashlib
import json
import logging
import multiprocessing
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_road_pool import corpus_work, road  # noqa: E402

BATCH = 8


def result(components: tuple, path: str) -> tuple:
    """What the serial run is checked on: the file ids, the chunk ids in order, a digest of the chunk texts."""
    loader, parser, chunker = components
    chunks = chunker.chunk(parser.parse(loader.load(path)))
    file_ids = sorted({c["metadata"]["file_id"] for c in chunks})
    chunk_ids = [c["metadata"]["chunk_id"] for c in chunks]
    texts = hashlib.sha256("\x00".join(c["text"] for c in chunks).encode()).hexdigest()
    return tuple(file_ids), tuple(chunk_ids), texts


def run_batch(components: tuple, paths: list[str]) -> list[tuple]:
    return [result(components, p) for p in paths]


def batches(work: list[str]) -> list[list[str]]:
    return [work[i:i + BATCH] for i in range(0, len(work), BATCH)]


def serial(components, work) -> list[tuple]:
    return [result(components, p) for p in work]


def pool(components, work, workers, warm=True) -> list[tuple]:
    # Cold workers are fresh interpreters: a fork of this process has every import made.
    context = None if warm else multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=workers, mp_context=context) as executor:
        if warm:
            list(executor.map(run_batch, [components] * workers, [work[:1]] * workers))  # the workers' imports
        start = time.perf_counter()
        out = [r for part in executor.map(run_batch, [components] * len(batches(work)), batches(work)) for r in part]
        return out, time.perf_counter() - start


def _start_ray(workers: int) -> None:
    import ray

    logging.getLogger("ray").setLevel(logging.ERROR)
    ray.init(num_cpus=workers, include_dashboard=False, log_to_driver=False, logging_level=logging.ERROR,
             runtime_env={"env_vars": {"PYTHONPATH": os.environ.get("PYTHONPATH", "")}})


def ray_tasks(components, work, workers, warm=True):
    import ray

    _start_ray(workers)
    try:
        remote = ray.remote(num_cpus=1)(run_batch)
        shipped = ray.put(components)
        if warm:
            ray.get([remote.remote(shipped, work[:1]) for _ in range(workers)])  # the workers' imports
        start = time.perf_counter()
        parts = ray.get([remote.remote(shipped, part) for part in batches(work)])
        return [r for part in parts for r in part], time.perf_counter() - start
    finally:
        ray.shutdown()


def _result_rows(batch: dict, shipped) -> dict:
    """A Ray Data batch of paths to their results (as JSON text, which the batch's columns carry as they are)."""
    import ray

    out = run_batch(ray.get(shipped), [str(p) for p in batch["path"]])
    return {"i": batch["i"], "result": [json.dumps(r) for r in out]}


def ray_data(components, work, workers, warm=True):
    import ray

    _start_ray(workers)
    try:
        ray.data.DataContext.get_current().enable_progress_bars = False
        shipped = ray.put(components)
        if warm:
            warm_up = ray.remote(num_cpus=1)(run_batch)
            ray.get([warm_up.remote(shipped, work[:1]) for _ in range(workers)])  # the workers' imports
        start = time.perf_counter()
        rows = (ray.data.from_items([{"i": i, "path": p} for i, p in enumerate(work)])
                .map_batches(_result_rows, batch_size=BATCH, fn_args=(shipped,),
                             compute=ray.data.TaskPoolStrategy(size=workers), num_cpus=1)
                .take_all())
        took = time.perf_counter() - start
        rows.sort(key=lambda row: row["i"])
        out = [tuple(tuple(x) if isinstance(x, list) else x for x in json.loads(row["result"])) for row in rows]
        return out, took
    finally:
        ray.shutdown()


def spark(components, work, workers, warm=True):
    from pyspark.sql import SparkSession

    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    session = (SparkSession.builder.master(f"local[{workers}]").appName("road")
               .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
               .config("spark.executorEnv.PYTHONPATH", os.environ.get("PYTHONPATH", ""))
               .getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    try:
        context = session.sparkContext
        shipped = context.broadcast(components)

        def partition(paths):
            return run_batch(shipped.value, list(paths))

        if warm:
            context.parallelize(work[:workers], workers).mapPartitions(partition).collect()  # the workers' imports
        start = time.perf_counter()
        out = context.parallelize(work, max(workers, len(work) // BATCH)).mapPartitions(partition).collect()
        return out, time.perf_counter() - start
    finally:
        session.stop()


def available(module: str) -> bool:
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def estimate(rate: float, count: int, widths: list[int], frameworks: int) -> float:
    """Seconds for the whole bench at `rate` files a second in one process: the serial run, then each framework
    at each width, warm and cold, with ideal scaling on the free cores, and a start-up of about 10 s a run."""
    cores = os.cpu_count() or 1
    return count / rate + 2 * frameworks * sum(count / (rate * min(w, cores)) + 10 for w in widths)


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    widths = [int(a) for a in sys.argv[2:]] or [1, 2, 4, 8]
    components = road()
    start = time.perf_counter()
    files, expected, work = corpus_work(components, count, result)
    first = len(files) / (time.perf_counter() - start)
    runners = [("process pool", pool)]
    for name, module, runner in (("Ray tasks", "ray", ray_tasks), ("Ray Data", "ray.data", ray_data),
                                 ("Spark local", "pyspark", spark)):
        if available(module):
            runners.append((name, runner))
        else:
            print(f"  ({name} left out: pip install {'pyspark' if module == 'pyspark' else 'ray[data]'})")
    took = estimate(first, count, widths, len(runners))
    print(f"  {count} files x {len(widths)} widths x {len(runners)} frameworks: about {took / 60:.0f} min "
          f"(at {first:.1f} files/s in one process, scaling ideally)")
    start = time.perf_counter()
    same = serial(components, work) == [expected[p] for p in work]
    one = len(work) / (time.perf_counter() - start)
    print(f"  one process: {one:.1f} files/s, identical to the first serial pass: {same}")
    rows, failures = [], []
    for workers in widths:
        for start_kind in ("warm", "cold"):
            cells = []
            for name, runner in runners:
                try:
                    out, took = runner(components, work, workers, warm=start_kind == "warm")
                except Exception as error:
                    failures.append(f"  {name}, {workers} workers {start_kind}: {type(error).__name__}: {error}")
                    cells.append("failed")
                    continue
                rate = len(work) / took
                same = out == [expected[p] for p in work]
                cells.append(f"{rate:.1f} x{rate / one:.2f} {'equal' if same else 'DIFFERS'}")
                print(f"({name}, {workers} workers {start_kind}: {took:.1f} s)", file=sys.stderr, flush=True)
            rows.append((workers, start_kind, cells))
    # The table comes last, after the frameworks' own start-up output.
    cell = 22
    print(f"\n{len(work)} files; files/s, x one process ({one:.1f} files/s), and whether every result equals the "
          "serial run's;\nwarm: each worker made one call before the timed run; cold: no warm-up call, every "
          "worker's first call\n(its imports too) is timed, all starting together")
    print(f"  {'workers':>7} {'start':>5}" + "".join(f"{name:>{cell}}" for name, _ in runners))
    for workers, start_kind, cells in rows:
        print(f"  {workers:>7} {start_kind:>5}" + "".join(f"{c:>{cell}}" for c in cells))
    for line in failures:
        print(line)


if __name__ == "__main__":
    main()
