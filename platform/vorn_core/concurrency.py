"""Bridges between synchronous and asynchronous code."""

from __future__ import annotations

import asyncio
import contextvars
import functools
from collections.abc import Awaitable, Callable
from concurrent.futures import ThreadPoolExecutor
from typing import Any, ParamSpec, TypeVar

__all__ = ["parallel_gather", "syncify"]

P = ParamSpec("P")
T = TypeVar("T")


def syncify(fn: Callable[P, Awaitable[T]]) -> Callable[P, T]:
    """Wrap an async callable into a blocking one with the same signature.

    Each call runs ``fn(*args, **kwargs)`` to completion on a fresh event loop
    and returns its result or raises its exception.

    * With no loop running in the calling thread, the loop runs right there
      (as :func:`asyncio.run` does).
    * When called from a thread that is running a loop (for example from
      synchronous code invoked by a coroutine), a nested ``asyncio.run`` is
      impossible, so the fresh loop runs in a short-lived worker thread and
      the caller blocks until it finishes. The caller's loop is blocked for
      that time; the coroutine must therefore not depend on it.

    Context variables of the caller are visible to the coroutine in both cases.
    """

    @functools.wraps(fn)
    def wrapper(*args: P.args, **kwargs: P.kwargs) -> T:
        async def run() -> T:
            return await fn(*args, **kwargs)

        try:
            asyncio.get_running_loop()
        except RuntimeError:
            return asyncio.run(run())

        ctx = contextvars.copy_context()
        with ThreadPoolExecutor(max_workers=1, thread_name_prefix="syncify") as pool:
            return pool.submit(ctx.run, asyncio.run, run()).result()

    return wrapper


async def parallel_gather(*awaitables: Awaitable[Any]) -> list[Any]:
    """Run ``awaitables`` concurrently and return their results in argument order.

    The first exception raised by any of them propagates unchanged (not
    wrapped in an exception group); the ones still running are then
    cancelled and awaited before it does.
    """
    tasks = [asyncio.ensure_future(aw) for aw in awaitables]
    try:
        return list(await asyncio.gather(*tasks))
    except BaseException:
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        raise
