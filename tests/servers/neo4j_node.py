"""Runs a Neo4j Community server for the tests (tests/servers/neo4j-node).

The server's class path (org.neo4j:neo4j from Maven Central, its version
pinned in the pom) is resolved once with Maven and kept in
target/classpath.txt; the jars stay in the user's Maven folder. Each server
runs in its own JVM as org.neo4j.server.CommunityEntryPoint with a fresh home
folder and a neo4j.conf of its own: Bolt on a free port of 127.0.0.1, HTTP
and HTTPS off, authentication off, usage reports off, a small page cache.
APOC Core of the server's version (org.neo4j.procedure:apoc-core, its shaded
"core" jar) is fetched once into target/plugins when Maven Central has it, and
is then both on the server's class path (its extensions register there) and in
its plugin folder (where its procedures are found); the server starts without
it otherwise.
"""

from __future__ import annotations

import ctypes
import shutil
import signal
import subprocess
from pathlib import Path

from servers.launching import JvmNode, build_lock, build_once, free_port, maven, stop_process

PROJECT = Path(__file__).resolve().parent / "neo4j-node"
TARGET = PROJECT / "target"
CLASSPATH_FILE = TARGET / "classpath.txt"
START_TIMEOUT = 120.0
ENTRY_POINT = "org.neo4j.server.CommunityEntryPoint"
NEO4J_VERSION = "5.26.0"  # as pinned in the pom
PLUGINS = TARGET / "plugins"
APOC_JAR = PLUGINS / f"apoc-core-{NEO4J_VERSION}-core.jar"


class NodeUnavailable(RuntimeError):
    """Java or Maven is missing, or the server would not start."""


def build() -> str:
    """Resolves the server's class path unless it is resolved; gives it."""

    def resolve() -> None:
        partial = TARGET / "classpath.txt.partial"
        resolved, output = maven(PROJECT, "dependency:build-classpath", f"-Dmdep.outputFile={partial}")
        if not resolved or not partial.exists():
            raise NodeUnavailable("Maven could not resolve the Neo4j test server:\n" + output)
        partial.replace(CLASSPATH_FILE)

    build_once(TARGET, CLASSPATH_FILE, NodeUnavailable, "java and mvn are needed to run the Neo4j test server", resolve)
    _fetch_apoc()
    return CLASSPATH_FILE.read_text().strip()


def _fetch_apoc() -> None:
    """APOC Core into the plugin folder, once; a failed fetch leaves the server without it."""
    if APOC_JAR.exists() or (TARGET / "apoc.unavailable").exists() or shutil.which("mvn") is None:
        return
    with build_lock(TARGET):
        if APOC_JAR.exists():
            return
        staging = TARGET / "plugins.partial"
        copied, output = maven(PROJECT, "dependency:copy",
                               f"-Dartifact=org.neo4j.procedure:apoc-core:{NEO4J_VERSION}:jar:core",
                               f"-DoutputDirectory={staging}")
        fetched = staging / APOC_JAR.name
        if not copied or not fetched.exists():
            (TARGET / "apoc.unavailable").write_text(output)
            return
        PLUGINS.mkdir(exist_ok=True)
        fetched.replace(APOC_JAR)


def has_apoc() -> bool:
    """Whether the servers started here load APOC Core."""
    return APOC_JAR.exists()


def _die_with_parent() -> None:
    """The server gets SIGTERM when the process that started it ends, however it ends."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _conf(port: int) -> str:
    return "\n".join([
        "server.default_listen_address=127.0.0.1",
        "server.default_advertised_address=127.0.0.1",
        "server.bolt.enabled=true",
        f"server.bolt.listen_address=127.0.0.1:{port}",
        f"server.bolt.advertised_address=127.0.0.1:{port}",
        "server.http.enabled=false",
        "server.https.enabled=false",
        "dbms.security.auth_enabled=false",
        "dbms.usage_report.enabled=false",
        "server.memory.pagecache.size=32m",
        "db.tx_log.rotation.retention_policy=1 files",
        f"server.directories.plugins={PLUGINS}",
        "dbms.security.procedures.unrestricted=apoc.*",
        "",
    ])


class Neo4jNode(JvmNode):
    @property
    def url(self) -> str:
        return f"bolt://127.0.0.1:{self.port}"

    def launch(self, port: int | None = None) -> "Neo4jNode":
        """Starts the JVM (on a free port unless one is given); `wait_ready` waits for Bolt.

        Launching again after `stop` restarts the server on its data."""
        classpath = build()
        if has_apoc():
            classpath = f"{classpath}:{APOC_JAR}"
        conf = self.home / "conf"
        conf.mkdir(parents=True, exist_ok=True)
        self.port = port or self.port or free_port()
        (conf / "neo4j.conf").write_text(_conf(self.port))
        self._start(["java", "-Xms256m", "-Xmx768m", "-XX:+UseSerialGC", "-Djava.awt.headless=true",
                     "-cp", classpath, ENTRY_POINT, f"--home-dir={self.home}", f"--config-dir={conf}"],
                    stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        return self

    def _answers(self) -> bool:
        import neo4j

        try:
            with neo4j.GraphDatabase.driver(self.url, auth=None, connection_timeout=2) as driver:
                driver.verify_connectivity()
                with driver.session() as session:
                    session.run("RETURN 1").consume()
            return True
        except Exception:  # not up yet: refused, or the database is still starting
            return False

    def wait_ready(self) -> "Neo4jNode":
        return self._ready(self._answers, START_TIMEOUT, 0.3, NodeUnavailable, "the Neo4j test server")

    def stop(self, timeout: float = 30.0) -> None:
        """Stops the server (SIGTERM, a clean shutdown; SIGKILL past `timeout`)."""
        proc, self.proc = self.proc, None
        if proc is None:
            return
        stop_process(proc, timeout)
        self.log.close()

    def kill(self) -> None:
        """Stops the server at once (SIGKILL), as a crash would."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
        self.stop()
