"""Builds and runs the single-node OpenSearch test server (tests/servers/opensearch-node).

The Java program is built once with Maven (dependencies cached in the user's
Maven folder); each node runs in its own JVM with a temporary home folder and
a free port on 127.0.0.1, and stops when its standard input closes.
"""

from __future__ import annotations

import fcntl
import shutil
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

PROJECT = Path(__file__).resolve().parent / "opensearch-node"
TARGET = PROJECT / "target"
START_TIMEOUT = 120.0


class NodeUnavailable(RuntimeError):
    """Java or Maven is missing, or the node would not start."""


def build() -> Path:
    """Builds the node program unless it is built; gives the class path."""
    classes, lib = TARGET / "classes", TARGET / "lib"
    stamp = TARGET / ".built"
    if not stamp.exists():
        if shutil.which("mvn") is None or shutil.which("java") is None:
            raise NodeUnavailable("java and mvn are needed to build the OpenSearch test node")
        TARGET.mkdir(exist_ok=True)
        with open(TARGET / ".build.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not stamp.exists():
                done = subprocess.run(["mvn", "-q", "-B", "-f", str(PROJECT / "pom.xml"), "package"],
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    raise NodeUnavailable("Maven build of the OpenSearch test node failed:\n"
                                          + done.stdout[-4000:] + done.stderr[-4000:])
                stamp.write_text("ok\n")
    return Path(f"{classes}:{lib}/*")


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _answers(url: str) -> bool:
    try:
        with urllib.request.urlopen(url, timeout=1) as response:
            return response.status == 200
    except OSError:
        return False


class OpenSearchNode:
    def __init__(self, home: Path) -> None:
        self.home = home
        self.port = 0
        self.proc: subprocess.Popen[bytes] | None = None

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def launch(self, port: int | None = None) -> "OpenSearchNode":
        """Starts the JVM (on a free port unless one is given); `wait_ready` waits for the REST API.

        Launching again after `stop` restarts the node on its data."""
        classpath = build()
        self.home.mkdir(parents=True, exist_ok=True)
        self.port = port or _free_port()
        self.log = open(self.home / "node.log", "ab")
        self.proc = subprocess.Popen(
            ["java", "-Xms256m", "-Xmx512m", "-XX:+UseSerialGC", "-Djava.awt.headless=true",
             "-cp", str(classpath), "vorn.testnode.TestNode", str(self.home), str(self.port)],
            stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT)
        return self

    def wait_ready(self) -> "OpenSearchNode":
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc is None or self.proc.poll() is not None:
                break
            if _answers(self.url + "/_cluster/health?wait_for_status=yellow&timeout=30s"):
                return self
            time.sleep(0.2)
        log = (self.home / "node.log").read_text(errors="replace")[-4000:]
        self.stop()
        raise NodeUnavailable(f"the OpenSearch test node did not start:\n{log}")

    def stop(self) -> None:
        proc, self.proc = self.proc, None
        if proc is None:
            return
        if proc.poll() is None:
            try:
                proc.stdin.close()  # the node exits when its standard input closes
            except OSError:
                pass
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.log.close()
