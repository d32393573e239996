"""Timing helper shared by the benchmarks."""
import time


def best_of(repeats: int, fn):
    """The shortest wall time of `repeats` calls of `fn`, and the last result."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result
