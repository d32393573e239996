"""What the launchers of the test servers share: a free loopback port, waiting
until a server answers, stopping its process, Maven work done once into a
server's target folder under a lock that test processes running at once share,
the home, log and readiness of a server in a JVM of its own, and what a test
does when its server cannot start.
"""

from __future__ import annotations

import fcntl
import os
import shutil
import socket
import subprocess
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Self

import pytest


def free_port() -> int:
    """A port of 127.0.0.1 that nothing listens on at the moment."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def answers_ping(port: int, ping: bytes, pong: bytes, size: int) -> bool:
    """Whether the server on 127.0.0.1:`port` answers `ping` with a reply that
    starts with `pong` (of which up to `size` bytes are read)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as sock:
            sock.sendall(ping)
            return sock.recv(size).startswith(pong)
    except OSError:
        return False


def wait_until_answers(proc: subprocess.Popen[bytes] | None, answers: Callable[[], bool], timeout: float,
                       interval: float) -> bool:
    """Asks `answers` every `interval` seconds while `proc` runs, for up to
    `timeout` seconds; whether it said yes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is None or proc.poll() is not None:
            return False
        if answers():
            return True
        time.sleep(interval)
    return False


def stop_process(proc: subprocess.Popen[bytes], timeout: float) -> None:
    """Ends `proc` unless it has ended: SIGTERM, then SIGKILL past `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@contextmanager
def build_lock(target: Path) -> Iterator[None]:
    """Holds target/.build.lock: of the test processes that start a server at
    once, one builds and the others wait for its work."""
    with open(target / ".build.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def maven(project: Path, *args: str) -> tuple[bool, str]:
    """Runs quiet batch Maven on project/pom.xml; whether it succeeded, and the
    end of its output."""
    done = subprocess.run(["mvn", "-q", "-B", "-f", str(project / "pom.xml"), *args], capture_output=True, text=True)
    return done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]


def build_once(target: Path, done: Path, unavailable: type[Exception], missing: str,
               work: Callable[[], None]) -> None:
    """Runs `work` (Maven work into `target` that leaves `done` behind) unless
    `done` exists: java and mvn must be on the path, else `unavailable(missing)`
    is raised; of the test processes that get here at once, one does the work
    and the others wait for it (`build_lock`)."""
    if done.exists():
        return
    if shutil.which("mvn") is None or shutil.which("java") is None:
        raise unavailable(missing)
    target.mkdir(exist_ok=True)
    with build_lock(target):
        if not done.exists():
            work()


class JvmNode:
    """A test server in a JVM of its own: its home folder, its port (0 until
    launched), its process and the log it writes to home/node.log."""

    def __init__(self, home: Path) -> None:
        self.home = home
        self.port = 0
        self.proc: subprocess.Popen[bytes] | None = None

    def _start(self, command: list[str], **popen: Any) -> None:
        """Starts the JVM, its output appended to the node's log."""
        self.log = open(self.home / "node.log", "ab")
        self.proc = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT, **popen)

    def stop(self) -> None:
        """Stops the node; each kind of node its own way."""
        raise NotImplementedError

    def _ready(self, answers: Callable[[], bool], timeout: float, interval: float, unavailable: type[Exception],
               what: str) -> Self:
        """The node once `answers` says yes (`wait_until_answers`); else it is
        stopped and `unavailable` raised with the end of its log."""
        if wait_until_answers(self.proc, answers, timeout, interval):
            return self
        log = (self.home / "node.log").read_text(errors="replace")[-4000:]
        self.stop()
        raise unavailable(f"{what} did not start:\n{log}")


def service_missing(message: str) -> None:
    """A missing service fails the run in CI and skips the test elsewhere."""
    __tracebackhide__ = True
    if os.environ.get("CI"):
        pytest.fail(message)
    pytest.skip(message)
