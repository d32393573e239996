"""Tests of the vorn_datastore stand-in package (caches and cache keys)."""

from __future__ import annotations

import asyncio
import os
import re
import subprocess
import sys
import time
import uuid
from collections.abc import Awaitable, Callable
from pathlib import Path
from typing import Any

import pytest

import vorn_datastore
from vorn_datastore.cache.hybrid_cache import (
    BaseHybridCache,
    InMemoryHybridCache,
    RedisHybridCache,
    generate_cache_key,
)
from vorn_datastore.cache.hybrid_cache.hybrid_cache import BaseHybridCache as BaseFromModule
from vorn_datastore.cache.hybrid_cache.utils import generate_cache_key as key_from_module

CacheFactory = Callable[[], BaseHybridCache]
EXPIRY_WAIT = 5.0

DOCUMENTS = [
    {"id": "c1", "content": "Grüße, 世界", "metadata": {"page": 1, "score": 0.5, "tags": ["a", "b"]}},
    {"id": "c2", "content": "", "metadata": {"page": None, "ok": True}},
]


def run_with(make_cache: CacheFactory, body: Callable[[BaseHybridCache], Awaitable[None]]) -> None:
    async def main() -> None:
        async with make_cache() as cache:
            try:
                await body(cache)
            finally:
                await cache.clear()

    asyncio.run(main())


@pytest.fixture(params=["memory", "redis"])
def make_cache(request: pytest.FixtureRequest) -> CacheFactory:
    if request.param == "memory":
        return InMemoryHybridCache
    url = request.getfixturevalue("redis_url")
    namespace = f"vt-test:{uuid.uuid4().hex}"
    return lambda: RedisHybridCache(url, namespace=namespace)


# --- packaging -----------------------------------------------------------


def test_package_import_does_not_load_redis() -> None:
    platform_dir = Path(vorn_datastore.__file__).resolve().parent.parent
    code = (
        "import sys, vorn_datastore, vorn_datastore.cache, vorn_datastore.cache.hybrid_cache\n"
        "from vorn_datastore.cache.hybrid_cache import RedisHybridCache, InMemoryHybridCache\n"
        "loaded = sorted(m for m in sys.modules if m == 'redis' or m.startswith('redis.'))\n"
        "assert not loaded, loaded\n"
    )
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(platform_dir), *sys.path])}
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert BaseFromModule is BaseHybridCache
    assert key_from_module is generate_cache_key


def test_base_cache_is_abstract() -> None:
    with pytest.raises(TypeError):
        BaseHybridCache()  # type: ignore[abstract]

    class RetrieveOnly(BaseHybridCache):
        async def retrieve(self, key: str) -> Any:
            return None

    with pytest.raises(TypeError):
        RetrieveOnly()  # type: ignore[abstract]


# --- behaviour shared by both caches -------------------------------------


def test_round_trip_and_miss(make_cache: CacheFactory) -> None:
    async def body(cache: BaseHybridCache) -> None:
        assert await cache.retrieve("absent") is None
        await cache.store("doc", DOCUMENTS)
        assert await cache.retrieve("doc") == DOCUMENTS
        assert await cache.retrieve("doc-other") is None

    run_with(make_cache, body)


@pytest.mark.parametrize("value", [[], {}, 0, "", False, [None]], ids=repr)
def test_falsy_values_are_hits(make_cache: CacheFactory, value: Any) -> None:
    async def body(cache: BaseHybridCache) -> None:
        await cache.store("k", value)
        got = await cache.retrieve("k")
        assert got == value and type(got) is type(value)

    run_with(make_cache, body)


def test_cached_entry_is_independent_of_caller_objects(make_cache: CacheFactory) -> None:
    async def body(cache: BaseHybridCache) -> None:
        value = [{"id": "c1", "metadata": {"tags": ["a"]}}]
        await cache.store("k", value)
        value[0]["metadata"]["tags"].append("changed")
        value.append({"id": "extra"})

        first = await cache.retrieve("k")
        assert first == [{"id": "c1", "metadata": {"tags": ["a"]}}]
        first[0]["id"] = "mutated"
        assert (await cache.retrieve("k"))[0]["id"] == "c1"

    run_with(make_cache, body)


def test_overwrite_delete_and_clear(make_cache: CacheFactory) -> None:
    async def body(cache: BaseHybridCache) -> None:
        await cache.store("a", [1])
        await cache.store("a", [2])
        await cache.store("b", {"x": 1})
        assert await cache.retrieve("a") == [2]

        await cache.delete("a")
        await cache.delete("never-stored")
        assert await cache.retrieve("a") is None
        assert await cache.retrieve("b") == {"x": 1}

        await cache.store("c", "v")
        await cache.clear()
        assert [await cache.retrieve(k) for k in ("a", "b", "c")] == [None, None, None]

    run_with(make_cache, body)


def test_unserialisable_value_is_rejected_and_keeps_old_entry(make_cache: CacheFactory) -> None:
    async def body(cache: BaseHybridCache) -> None:
        await cache.store("k", ["old"])
        with pytest.raises(TypeError):
            await cache.store("k", [{"when": object()}])
        with pytest.raises(ValueError):
            await cache.store("k", ["new"], float("nan"))
        assert await cache.retrieve("k") == ["old"]

    run_with(make_cache, body)


def test_short_ttl_expires(make_cache: CacheFactory) -> None:
    async def body(cache: BaseHybridCache) -> None:
        await cache.store("short", ["x"], 1)
        await cache.store("fractional", ["y"], 0.3)
        await cache.store("forever", ["z"])
        deadline = time.monotonic() + EXPIRY_WAIT
        while time.monotonic() < deadline:
            if await cache.retrieve("short") is None and await cache.retrieve("fractional") is None:
                break
            await asyncio.sleep(0.05)
        assert await cache.retrieve("short") is None
        assert await cache.retrieve("fractional") is None
        assert await cache.retrieve("forever") == ["z"]

    run_with(make_cache, body)


# --- in-memory cache -----------------------------------------------------


class FakeClock:
    def __init__(self) -> None:
        self.now = 1000.0

    def __call__(self) -> float:
        return self.now


def test_memory_ttl_follows_clock() -> None:
    clock = FakeClock()
    cache = InMemoryHybridCache(clock=clock)

    async def body() -> None:
        await cache.store("ttl", ["v"], 2.5)
        for ttl, key in [(None, "none"), (0, "zero"), (-1, "negative"), (float("inf"), "inf")]:
            await cache.store(key, [key], ttl)
        await cache.store("renewed", ["old"], 1)
        await cache.store("renewed", ["new"])  # overwriting without ttl drops the expiry

        clock.now += 2.499
        assert await cache.retrieve("ttl") == ["v"]
        clock.now += 0.001
        assert await cache.retrieve("ttl") is None

        clock.now += 1e9
        for key in ("none", "zero", "negative", "inf"):
            assert await cache.retrieve(key) == [key]
        assert await cache.retrieve("renewed") == ["new"]

    asyncio.run(body())


# --- Redis cache ---------------------------------------------------------


class RecordingClient:
    """Minimal stand-in for ``redis.asyncio.Redis`` that records calls."""

    def __init__(self) -> None:
        self.data: dict[str, str] = {}
        self.set_calls: list[tuple[str, dict[str, Any]]] = []
        self.closed = False

    async def set(self, name: str, value: str, **kwargs: Any) -> bool:
        self.set_calls.append((name, kwargs))
        self.data[name] = value
        return True

    async def get(self, name: str) -> str | None:
        return self.data.get(name)

    async def aclose(self) -> None:
        self.closed = True


@pytest.mark.parametrize(
    "ttl, expected",
    [
        (None, {}),
        (0, {}),
        (-3, {}),
        (float("inf"), {}),
        (5, {"ex": 5}),
        (5.0, {"ex": 5}),
        (0.25, {"px": 250}),
        (90.5, {"px": 90500}),
        (1.0004, {"px": 1000}),
        (0.0001, {"px": 1}),
    ],
)
def test_redis_ttl_becomes_ex_or_px(ttl: float | None, expected: dict[str, int]) -> None:
    client = RecordingClient()
    cache = RedisHybridCache(client=client, namespace="ns")  # type: ignore[arg-type]

    async def body() -> None:
        await cache.store("k", {"a": 1}, ttl)
        assert await cache.retrieve("k") == {"a": 1}
        await cache.aclose()

    asyncio.run(body())
    assert client.set_calls == [("ns:k", expected)]
    assert not client.closed, "a client passed in belongs to the caller"


@pytest.mark.parametrize("kwargs", [{}, {"url": "redis://127.0.0.1:1/0", "client": object()}])
def test_redis_cache_needs_exactly_one_connection_source(kwargs: dict[str, Any]) -> None:
    with pytest.raises(ValueError):
        RedisHybridCache(**kwargs)


def test_redis_ttl_on_server(redis_url: str) -> None:
    namespace = f"vt-test:{uuid.uuid4().hex}"

    async def body() -> None:
        async with RedisHybridCache(redis_url, namespace=namespace) as cache:
            try:
                await cache.store("secs", [1], 30)
                await cache.store("millis", [2], 2.5)
                await cache.store("none", [3])
                await cache.store("zero", [4], 0)
                await cache.store("renewed", [5], 30)
                await cache.store("renewed", [6])
                client = cache.client
                assert 0 < await client.pttl(f"{namespace}:secs") <= 30_000
                assert 0 < await client.pttl(f"{namespace}:millis") <= 2_500
                for key in ("none", "zero", "renewed"):
                    assert await client.pttl(f"{namespace}:{key}") == -1
            finally:
                await cache.clear()

    asyncio.run(body())


@pytest.mark.parametrize(
    "globby_suffix, plain_suffix",
    [("a*", "ab"), ("[a]", "a")],
    ids=["star-would-overmatch", "brackets-would-undermatch"],
)
def test_redis_clear_stays_in_namespace(redis_url: str, globby_suffix: str, plain_suffix: str) -> None:
    """Glob characters in a namespace are literal when clearing it."""
    from redis.asyncio import Redis

    tag = uuid.uuid4().hex
    globby, plain, raw_key = f"vt-{tag}-{globby_suffix}", f"vt-{tag}-{plain_suffix}", f"vt-{tag}-a-raw:x"

    async def body() -> None:
        client = Redis.from_url(redis_url)
        try:
            first = RedisHybridCache(client=client, namespace=globby)
            second = RedisHybridCache(client=client, namespace=plain)
            await first.store("k", ["first"])
            await second.store("k", ["second"])
            await client.set(raw_key, "untouched")
            for i in range(1200):  # more than one scan/delete batch
                await first.store(f"bulk{i}", i)

            assert await client.get(f"{globby}:k") == b'["first"]'
            assert await second.retrieve("k") == ["second"]

            await first.clear()
            await first.aclose()
            assert await first.retrieve("k") is None
            assert await first.retrieve("bulk1199") is None
            assert await second.retrieve("k") == ["second"]
            assert await client.get(raw_key) == b"untouched"
            assert await client.ping()  # still open: the client is ours, not the cache's
        finally:
            await client.delete(f"{plain}:k", raw_key)
            await client.aclose()

    asyncio.run(body())


# --- cache keys ----------------------------------------------------------

KEY_FORMAT = re.compile(r"[0-9a-f]{64}:[0-9a-f]{64}")


def test_key_follows_file_content_not_path(tmp_path: Path) -> None:
    one, two = tmp_path / "one.pdf", tmp_path / "sub dir" / "two.pdf"
    two.parent.mkdir()
    one.write_bytes(b"%PDF-1.7 same bytes")
    two.write_bytes(b"%PDF-1.7 same bytes")

    key = generate_cache_key(str(one), "opts")
    assert KEY_FORMAT.fullmatch(key)
    assert generate_cache_key(str(two), "opts") == key
    assert generate_cache_key(two, "opts") == key  # PathLike accepted

    one.write_bytes(b"%PDF-1.7 other bytes")  # reused path, new content
    assert generate_cache_key(str(one), "opts") != key


def test_key_reads_whole_large_file(tmp_path: Path) -> None:
    body = os.urandom(3 * 1024 * 1024)
    a, b = tmp_path / "a.bin", tmp_path / "b.bin"
    a.write_bytes(body + b"\x00")
    b.write_bytes(body + b"\x01")
    assert generate_cache_key(a, "p") != generate_cache_key(b, "p")


def test_key_hides_path_and_prefix(tmp_path: Path) -> None:
    doc = tmp_path / "private-report.docx"
    doc.write_bytes(b"content")
    secret = "api_key=sk-THE-SECRET-VALUE"
    key = generate_cache_key(str(doc), secret)
    assert "THE-SECRET" not in key and "private-report" not in key
    assert generate_cache_key(str(doc), secret + "!") != key
    assert "token" not in generate_cache_key("https://host.invalid/x?token=abc", "p")


@pytest.mark.parametrize(
    "source",
    [
        "https://host.invalid/report.pdf",
        "/no/such/file.pdf",
        "x" * 5000,  # longer than any file name
        "bad\x00path",
        "",
        "Grüße 世界",
    ],
    ids=["url", "missing-path", "very-long", "nul-byte", "empty", "unicode"],
)
def test_key_for_text_sources(source: str) -> None:
    key = generate_cache_key(source, "p")
    assert KEY_FORMAT.fullmatch(key)
    assert generate_cache_key(source, "p") == key
    assert generate_cache_key(source + " ", "p") != key
    assert generate_cache_key(source, "q") != key


def test_key_for_directory_uses_its_name(tmp_path: Path) -> None:
    first, second = tmp_path / "d1", tmp_path / "d2"
    first.mkdir()
    second.mkdir()
    assert generate_cache_key(first, "p") != generate_cache_key(second, "p")


def test_chunk_keys_at_the_package_constants_module() -> None:
    from vorn_datastore.constants import CHUNK_KEYS
    from vorn_datastore.core.constants import CHUNK_KEYS as core_keys
    from vorn_tavrine.indexer.fulltext import fulltext_db_indexer
    from vorn_tavrine.indexer.vector import vector_db_indexer

    assert CHUNK_KEYS is core_keys and CHUNK_KEYS.METADATA == "metadata"
    assert vector_db_indexer.CHUNK_KEYS is CHUNK_KEYS and fulltext_db_indexer.CHUNK_KEYS is CHUNK_KEYS
