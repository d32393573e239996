"""Builds and runs the single-node OpenSearch test server (tests/servers/opensearch-node).

The Java program is built once with Maven (dependencies cached in the user's
Maven folder); each node runs in its own JVM with a temporary home folder and
a free port on 127.0.0.1, and stops when its standard input closes.
"""

from __future__ import annotations

import subprocess
import urllib.request
from pathlib import Path

from servers.launching import JvmNode, build_once, free_port, maven, stop_process

PROJECT = Path(__file__).resolve().parent / "opensearch-node"
TARGET = PROJECT / "target"
START_TIMEOUT = 120.0


class NodeUnavailable(RuntimeError):
    """Java or Maven is missing, or the node would not start."""


def build() -> Path:
    """Builds the node program unless it is built; gives the class path."""
    classes, lib = TARGET / "classes", TARGET / "lib"
    stamp = TARGET / ".built"

    def package() -> None:
        built, output = maven(PROJECT, "package")
        if not built:
            raise NodeUnavailable("Maven build of the OpenSearch test node failed:\n" + output)
        stamp.write_text("ok\n")

    build_once(TARGET, stamp, NodeUnavailable, "java and mvn are needed to build the OpenSearch test node", package)
    return Path(f"{classes}:{lib}/*")


def _answers(url: str) -> bool:
    try:
        with urllib.request.urlopen(url, timeout=1) as response:
            return response.status == 200
    except OSError:
        return False


class OpenSearchNode(JvmNode):
    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def launch(self, port: int | None = None) -> "OpenSearchNode":
        """Starts the JVM (on a free port unless one is given); `wait_ready` waits for the REST API.

        Launching again after `stop` restarts the node on its data."""
        classpath = build()
        self.home.mkdir(parents=True, exist_ok=True)
        self.port = port or free_port()
        self._start(["java", "-Xms256m", "-Xmx512m", "-XX:+UseSerialGC", "-Djava.awt.headless=true",
                     "-cp", str(classpath), "vorn.testnode.TestNode", str(self.home), str(self.port)],
                    stdin=subprocess.PIPE)
        return self

    def wait_ready(self) -> "OpenSearchNode":
        health = "/_cluster/health?wait_for_status=yellow&timeout=30s"
        return self._ready(lambda: _answers(self.url + health), START_TIMEOUT, 0.2, NodeUnavailable,
                           "the OpenSearch test node")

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
                stop_process(proc, 10)
        self.log.close()
