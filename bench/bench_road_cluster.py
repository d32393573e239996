"""The PDF road on Ray and on Spark beside a process pool and one process:
python bench/bench_road_cluster.py [files] [workers...].

Ray and Spark are optional (`pip install ray pyspark`; Spark needs Java 17);
a framework that is not installed is left out of the table. The road is
`bench_road_pool.road()` (pipeline loader with the PyMuPDF loader, pipeline
parser with the PDF parser, structured-element chunker), built once in this
process and shipped to the workers: pickled with every pool task, put once in
Ray's object store, broadcast once by Spark. The corpus PDFs are repeated to
`files` files (200 by default) and run with 1, 2 and 4 workers by default:
Ray tasks of 8 files each on a local Ray of that many CPUs, Spark's
`mapPartitions` on a `local[N]` master. Prints files per second, the ratio to
one process, and whether every result equals the serial run's (the same file
ids, the same chunk ids in order, the same chunk texts).
"""

from __future__ import annotations

import hashlib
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


def pool(components, work, workers) -> list[tuple]:
    with ProcessPoolExecutor(max_workers=workers) as executor:
        list(executor.map(run_batch, [components] * workers, [work[:1]] * workers))  # the workers' imports
        start = time.perf_counter()
        out = [r for part in executor.map(run_batch, [components] * len(batches(work)), batches(work)) for r in part]
        return out, time.perf_counter() - start


def ray_tasks(components, work, workers):
    import ray

    ray.init(num_cpus=workers, include_dashboard=False, log_to_driver=False,
             runtime_env={"env_vars": {"PYTHONPATH": os.environ.get("PYTHONPATH", "")}})
    try:
        remote = ray.remote(num_cpus=1)(run_batch)
        shipped = ray.put(components)
        ray.get([remote.remote(shipped, work[:1]) for _ in range(workers)])  # the workers' imports
        start = time.perf_counter()
        parts = ray.get([remote.remote(shipped, part) for part in batches(work)])
        return [r for part in parts for r in part], time.perf_counter() - start
    finally:
        ray.shutdown()


def spark(components, work, workers):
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


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    widths = [int(a) for a in sys.argv[2:]] or [1, 2, 4]
    components = road()
    files, expected, work = corpus_work(components, count, result)
    start = time.perf_counter()
    same = serial(components, work) == [expected[p] for p in work]
    one = len(work) / (time.perf_counter() - start)
    print(f"  one process: {one:7.1f} files/s  identical to the first serial pass: {same}")
    runners = [("process pool", pool)]
    for name, module, runner in (("Ray tasks", "ray", ray_tasks), ("Spark local", "pyspark", spark)):
        if available(module):
            runners.append((name, runner))
        else:
            print(f"  ({name} left out: pip install {module})")
    print(f"  {'':14}{'workers':>8}{'seconds':>9}{'files/s':>9}{'x one':>7}  identical")
    for name, runner in runners:
        for workers in widths:
            try:
                out, took = runner(components, work, workers)
            except Exception as error:
                print(f"  {name:14}{workers:>8}  failed: {type(error).__name__}: {error}")
                continue
            rate = len(work) / took
            same = out == [expected[p] for p in work]
            print(f"  {name:14}{workers:>8}{took:9.2f}{rate:9.1f}{rate / one:7.2f}  {same}")


if __name__ == "__main__":
    main()
