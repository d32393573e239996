"""Timing and memory helpers shared by the benchmarks."""
import time
import tracemalloc


def best_of(repeats: int, fn):
    """The shortest wall time of `repeats` calls of `fn`, and the last result."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def peak_bytes(fn) -> int:
    """The peak of Python memory allocations while `fn()` runs, in bytes."""
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
