"""Shared test configuration."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
import time
from collections.abc import Iterator
from pathlib import Path

import pytest

import corpus
from servers.launching import answers_ping, free_port, service_missing, stop_process

REPO_ROOT = Path(__file__).resolve().parent.parent

# Make the in-repo platform packages importable before they are installed.
_PLATFORM_DIR = REPO_ROOT / "platform"
if _PLATFORM_DIR.is_dir() and any(
    importlib.util.find_spec(name) is None for name in ("vorn_core", "vorn_datastore", "vorn_inference")
):
    sys.path.insert(0, str(_PLATFORM_DIR))


# --- The shared corpus -----------------------------------------------------


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "corpus(*paths): the test reads these shared corpus paths (tests/corpus.py)")


def pytest_sessionstart(session: pytest.Session) -> None:
    if corpus.UNDER_CI and not corpus.CORPUS.is_dir():
        raise pytest.UsageError(f"CI runs with the shared corpus, but {corpus.CORPUS} is not there")


def pytest_runtest_setup(item: pytest.Item) -> None:
    for mark in item.iter_markers("corpus"):
        for path in mark.args:
            corpus.require(path)


# --- Redis ---------------------------------------------------------------

_REDIS_START_TIMEOUT = 10.0


@pytest.fixture(scope="session")
def redis_url(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """URL of a Redis database for tests.

    ``VT_REDIS_URL`` is used as is when set. Otherwise a throwaway
    ``redis-server`` is started on a free loopback port for the session;
    tests are skipped when there is no ``redis-server`` on PATH.
    Tests sharing the database should keep to their own key namespace.
    """
    env_url = os.environ.get("VT_REDIS_URL")
    if env_url:
        yield env_url
        return

    server = shutil.which("redis-server")
    if server is None:
        pytest.skip("redis-server is not on PATH and VT_REDIS_URL is not set")

    workdir = tmp_path_factory.mktemp("redis")
    log_path = workdir / "redis.log"
    for _attempt in range(3):
        port = free_port()
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(
                [server, "--port", str(port), "--bind", "127.0.0.1", "--save", "",
                 "--appendonly", "no", "--daemonize", "no", "--dir", str(workdir)],
                stdout=log,
                stderr=subprocess.STDOUT,
            )
        deadline = time.monotonic() + _REDIS_START_TIMEOUT
        while proc.poll() is None and time.monotonic() < deadline:
            if answers_ping(port, b"PING\r\n", b"+PONG", 64):
                break
            time.sleep(0.05)
        else:
            stop_process(proc, 5)
            if time.monotonic() < deadline:
                continue  # exited early, most likely the port was taken meanwhile
            pytest.fail(
                f"redis-server did not answer PING within {_REDIS_START_TIMEOUT:.0f} s:\n"
                + log_path.read_text(errors="replace")
            )
        break
    else:
        pytest.fail("redis-server failed to start:\n" + log_path.read_text(errors="replace"))

    try:
        yield f"redis://127.0.0.1:{port}/0"
    finally:
        stop_process(proc, 5)


# --- search engines and Chroma ---------------------------------------------


def _ready_node(node, unavailable: type[Exception]):
    """Launches a server node and waits for it; one that cannot start is a missing service."""
    try:
        return node.launch().wait_ready()
    except unavailable as exc:
        service_missing(str(exc))


def start_opensearch_node(home: Path):
    from servers.opensearch_node import NodeUnavailable, OpenSearchNode

    return _ready_node(OpenSearchNode(home), NodeUnavailable)


@pytest.fixture(scope="session")
def opensearch_url(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """URL of a single-node OpenSearch server started for the session on 127.0.0.1."""
    node = start_opensearch_node(tmp_path_factory.mktemp("opensearch"))
    try:
        yield node.url
    finally:
        node.stop()


@pytest.fixture
def spare_opensearch_node(tmp_path: Path):
    """An OpenSearch node of the test's own, for tests that stop and restart it."""
    node = start_opensearch_node(tmp_path / "spare-opensearch")
    try:
        yield node
    finally:
        node.stop()


@pytest.fixture(scope="session")
def elasticsearch_fake():
    """The in-process Elasticsearch fake (tests/servers/es_fake.py) for the session."""
    from servers.es_fake import FakeElasticsearch

    fake = FakeElasticsearch().start()
    try:
        yield fake
    finally:
        fake.stop()


@pytest.fixture(scope="session")
def elasticsearch_url(elasticsearch_fake) -> str:
    return elasticsearch_fake.url


# --- Neo4j -------------------------------------------------------------------


def start_neo4j_node(home: Path):
    from servers.neo4j_node import Neo4jNode, NodeUnavailable

    return _ready_node(Neo4jNode(home), NodeUnavailable)


@pytest.fixture(scope="session")
def neo4j_node(tmp_path_factory: pytest.TempPathFactory):
    """A Neo4j Community server started for the session on 127.0.0.1 (its `url` is bolt://...)."""
    node = start_neo4j_node(tmp_path_factory.mktemp("neo4j"))
    try:
        yield node
    finally:
        node.stop()


@pytest.fixture(scope="session")
def neo4j_url(neo4j_node) -> str:
    return neo4j_node.url


@pytest.fixture
def spare_neo4j_node(tmp_path: Path):
    """A Neo4j server of the test's own, for tests that stop it."""
    node = start_neo4j_node(tmp_path / "spare-neo4j")
    try:
        yield node
    finally:
        node.stop()
