"""Run a snippet in a child interpreter under a time and address-space cap.

Hostile-input tests go through here, so that a crash, a hang or a memory
blow-up of the code under test fails that one test instead of the run.
Import tests run their snippets in a fresh interpreter with `run_fresh`.
"""

from __future__ import annotations

import os
import resource
import subprocess
import sys
import textwrap
from dataclasses import dataclass

GIB = 1 << 30


@dataclass
class Capped:
    returncode: int
    stdout: str
    stderr: str
    timed_out: bool

    @property
    def crashed(self) -> bool:
        """Killed by a signal (segfault, abort, the kernel's OOM killer)."""
        return self.returncode < 0


def run_capped(code: str, *, timeout: float = 60.0, memory: int = 4 * GIB,
               env: dict[str, str] | None = None) -> Capped:
    """Run ``code`` with ``sys.executable -c`` and the caps; never raises for the child's faults."""

    def limit() -> None:
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    if env:
        child_env.update(env)
    try:
        proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                              timeout=timeout, preexec_fn=limit, env=child_env)
    except subprocess.TimeoutExpired as exc:
        out = exc.stdout.decode() if isinstance(exc.stdout, bytes) else (exc.stdout or "")
        err = exc.stderr.decode() if isinstance(exc.stderr, bytes) else (exc.stderr or "")
        return Capped(returncode=-9, stdout=out, stderr=err, timed_out=True)
    return Capped(returncode=proc.returncode, stdout=proc.stdout, stderr=proc.stderr, timed_out=False)


def run_fresh(code: str, *, timeout: float | None = None) -> str:
    """Run ``code`` with ``sys.executable -c`` on this process's import path
    (no caps; up to ``timeout`` seconds when given); the child must succeed.
    Gives its standard output."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                            check=False, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout


def assert_survives(result: Capped) -> None:
    """The child ended on its own within the caps (a Python error is fine, a crash or hang is not)."""
    assert not result.timed_out, f"timed out\n{result.stderr[-2000:]}"
    assert not result.crashed, f"killed by signal {-result.returncode}\n{result.stderr[-2000:]}"
