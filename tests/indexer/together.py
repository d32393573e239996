"""Workers that start together: child interpreters that set up, wait at a barrier and are then
released at one moment, each within a time bound.

Each child runs `script` (Python source) with its own JSON argument in `ARG`; the script sets
up what it needs, calls `ready()` (the barrier: it returns once every child is there), does its
work and gives its result to `done(value)` (JSON). A child that does not reach the barrier, or
does not finish, within the bound is killed and fails the caller's test; so does one that
raises.
"""

from __future__ import annotations

import json
import os
import select
import subprocess
import sys
import tempfile
import textwrap
import time
from typing import Any

import pytest

_PRELUDE = """
import json, sys
ARG = json.loads(sys.argv[1])
def ready():
    print("ready", flush=True)
    if sys.stdin.readline().strip() != "go":
        raise SystemExit("released without a go")
def done(value):
    print("done " + json.dumps(value), flush=True)
"""


def run_together(script: str, args: list[Any], timeout: float = 60.0) -> list[Any]:
    """Starts one child per argument, releases them together, and gives their results in order."""
    source = _PRELUDE + textwrap.dedent(script)
    logs = [tempfile.TemporaryFile("w+") for _ in args]  # a full pipe would stall a chatty worker
    children = [subprocess.Popen([sys.executable, "-c", source, json.dumps(arg)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=log, text=True, env=os.environ.copy())
                for arg, log in zip(args, logs)]

    def stderr_of(child: subprocess.Popen) -> str:
        log = logs[children.index(child)]
        log.seek(0)
        return log.read()[-20000:]

    deadline = time.monotonic() + timeout
    try:
        waiting = {child.stdout.fileno(): child for child in children}
        while waiting:
            left = deadline - time.monotonic()
            if left <= 0:
                pytest.fail(f"{len(waiting)} of {len(children)} workers did not reach the barrier in {timeout} s")
            readable, _, _ = select.select(list(waiting), [], [], left)
            for fd in readable:
                child = waiting.pop(fd)
                line = child.stdout.readline()
                if line.strip() != "ready":
                    child.kill()
                    child.wait()
                    pytest.fail(f"a worker failed before the barrier:\n{line}{stderr_of(child)}")
        for child in children:  # the barrier: every one is set up, all go now
            child.stdin.write("go\n")
            child.stdin.flush()
        results = []
        for child in children:
            try:
                out, _ = child.communicate(timeout=max(deadline - time.monotonic(), 0.1))
            except subprocess.TimeoutExpired:
                pytest.fail(f"a worker hung: it did not finish within {timeout} s\n{stderr_of(child)}")
            lines = [line for line in out.splitlines() if line.startswith("done ")]
            if child.returncode != 0 or not lines:
                pytest.fail(f"a worker failed (exit status {child.returncode}):\n{out}{stderr_of(child)}")
            results.append(json.loads(lines[-1][len("done "):]))
        return results
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
        for log in logs:
            log.close()


def run_here(script: str, arg: Any) -> Any:
    """The same worker script run in this process, without a barrier: its result."""
    results: list[Any] = []
    code = textwrap.dedent(script)
    exec(compile(code, "<worker>", "exec"), {"ARG": json.loads(json.dumps(arg)), "ready": lambda: None,
                                             "done": results.append})
    (result,) = results
    return json.loads(json.dumps(result))
