"""Pipeline loader: chaining, the cache key and the result cache."""

from __future__ import annotations

import asyncio
import enum
import logging
import time
import uuid

import pytest
from vorn_datastore.cache.hybrid_cache import InMemoryHybridCache, RedisHybridCache
from vorn_datastore.cache.hybrid_cache.utils import generate_cache_key

from vorn_tavrine.loader import BaseLoader, PipelineLoader
from vorn_tavrine.loader.pipeline_loader import PipelineLoader as PipelineLoaderFromModule

LOGGER = "PipelineLoader"


_CALLS: dict[int, int] = {}


class Counting(BaseLoader):
    """Appends one element per call and counts its calls (outside its attribute table)."""

    def __init__(self, tag="t", **settings):
        _CALLS[id(self)] = 0  # ids of collected loaders are reused
        self.logger = logging.getLogger("Counting")
        self.tag = tag
        for name, value in settings.items():
            setattr(self, name, value)

    @property
    def calls(self):
        return _CALLS.get(id(self), 0)

    def load(self, source, loaded_elements=None, **kwargs):
        _CALLS[id(self)] = self.calls + 1
        loaded_elements.append({"text": f"{self.tag}:{source}", "structure": "uncategorized",
                                "metadata": {"options": sorted(kwargs)}})
        return loaded_elements


class TextPass:
    def __init__(self):
        self.logger = logging.getLogger("x")
        self.strict = True
        self.encodings = ["utf-8", "latin-1"]

    def load(self, source, loaded_elements=None, **kwargs):
        return loaded_elements


class ScanSettings:
    def __init__(self):
        self.dpi = 150
        self._seen = []


class TableScan:
    def __init__(self):
        self.logger = logging.getLogger("x")
        self.threshold = 0.5
        self._cache = {}
        self.settings = ScanSettings()

    def load(self, source, loaded_elements=None, **kwargs):
        return loaded_elements


def test_exports_and_fields():
    assert PipelineLoader is PipelineLoaderFromModule
    pipeline = PipelineLoader()
    assert list(vars(pipeline)) == ["loaders", "cache_data_store", "logger"]
    assert pipeline.loaders == [] and pipeline.cache_data_store is None
    assert pipeline.logger.name == "PipelineLoader"

    class Mine(PipelineLoader):
        pass

    assert Mine().logger.name == "Mine"


def test_worked_example_prefix():
    pipeline = PipelineLoader()
    pipeline.add_loader(TextPass())
    pipeline.add_loader(TableScan())
    assert pipeline._get_pipeline_loader_cache_key_prefix(ttl=3600, original_source="report.pdf") == (
        "TextPass:{'encodings': '[utf-8,latin-1]', 'strict': 'True'}"
        "_TableScan:{'_cache': '{}', 'settings': 'ScanSettings(dpi=150)', 'threshold': '0.5'}"
        "_{'original_source': 'report.pdf', 'ttl': 3600}"
    )
    assert PipelineLoader()._get_pipeline_loader_cache_key_prefix() == "_{}"


class Bag:
    def __init__(self, **attrs):
        for name, value in attrs.items():
            setattr(self, name, value)


class Described:
    def __init__(self):
        self._private = 1

    def __str__(self):
        return "plain description"


class Colour(enum.Enum):
    RED = 1


class Mode(enum.StrEnum):
    FAST = "fast"


class MixedMode(str, enum.Enum):
    SLOW = "slow"


class Level(enum.IntEnum):
    HIGH = 3


class MixedLevel(int, enum.Enum):
    LOW = 1


class Ratio(float, enum.Enum):
    HALF = 0.5


def _identifier(**attrs):
    return PipelineLoader()._get_loader_identifier(Bag(**attrs))


shared = [1, 2]


@pytest.mark.parametrize(
    ("attrs", "expected"),
    [
        ({}, "{}"),
        ({"logger": object()}, "{}"),
        ({"name": "it's"}, "{'name': \"it's\"}"),
        ({"f": 2.0, "g": 1e-05, "h": 1.5e16, "n": None, "b": False, "i": -3},
         "{'b': 'False', 'f': '2.0', 'g': '1e-05', 'h': '1.5e+16', 'i': '-3', 'n': 'None'}"),
        ({"t": (1, "a"), "d": {"b": 1, "a": [None]}}, "{'d': '{a:[None],b:1}', 't': '[1,a]'}"),
        ({"a": shared, "b": shared}, "{'a': '[1,2]', 'b': '<circular_ref:list>'}"),
        ({"s": {1, 2}, "raw": b"xyz"}, "{'raw': 'bytes', 's': 'set'}"),
        ({"fn": len, "lam": lambda: 1}, "{'fn': 'builtin_function_or_method', 'lam': 'function'}"),
        ({"desc": Described()}, "{'desc': 'Described(plain description)'}"),
        ({"client": Bag(_token="secret")}, "{'client': 'Bag'}"),
        ({"inner": Bag(x=1, _hidden=2, logger=3)}, "{'inner': 'Bag(x=1)'}"),
        ({"_own": 1}, "{'_own': '1'}"),
        ({"mode": Mode.FAST, "mixed": MixedMode.SLOW, "again": Mode.FAST},
         "{'again': '<circular_ref:Mode>', 'mixed': 'slow', 'mode': 'fast'}"),
        ({"colour": Colour.RED}, "{'colour': 'Colour(Colour.RED)'}"),
        ({"level": Level.HIGH, "mixed": MixedLevel.LOW, "ratio": Ratio.HALF, "again": MixedLevel.LOW},
         "{'again': '<circular_ref:MixedLevel>', 'level': '3', 'mixed': '1', 'ratio': '0.5'}"),
        ({"bad": Bag(d={1: "a", "x": "b"}), "ok": 1}, "{'bad': 'Bag', 'ok': '1'}"),
    ],
)
def test_loader_identifier_renderings(attrs, expected):
    assert _identifier(**attrs) == expected


def test_genuine_cycle_and_key_building_errors():
    cycle = []
    cycle.append(cycle)
    assert _identifier(c=cycle) == "{'c': '[<circular_ref:list>]'}"
    pipeline = PipelineLoader(InMemoryHybridCache())
    loader = Counting(table={1: "a", "x": "b"})  # keys that cannot be ordered
    pipeline.add_loader(loader)
    with pytest.raises(TypeError):
        pipeline.load("src")
    assert loader.calls == 0


def test_without_cache_chains_loaders_and_logs_nothing(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert PipelineLoader().load("a.txt") == []
    seen = []

    class First:
        def load(self, source, loaded_elements=None, **kwargs):
            seen.append((source, list(loaded_elements), kwargs))
            kwargs["mutated"] = True
            return ["first"]

    class Last:
        def load(self, source, loaded_elements=None, **kwargs):
            seen.append((source, loaded_elements, kwargs))
            return "anything"

    pipeline = PipelineLoader()
    pipeline.add_loader(First())
    pipeline.add_loader(Last())
    assert pipeline.load("a.txt", original_source="b.txt") == "anything"
    assert seen == [("a.txt", [], {"original_source": "b.txt", "mutated": True}),
                    ("a.txt", ["first"], {"original_source": "b.txt"})]
    assert not [r for r in caplog.records if r.name == LOGGER]


def test_loaded_elements_option_clashes():
    pipeline = PipelineLoader()
    pipeline.add_loader(Counting())
    with pytest.raises(TypeError, match="multiple values for keyword argument 'loaded_elements'"):
        pipeline.load("a", loaded_elements=[])


@pytest.fixture(params=["memory", "redis"])
def cache(request):
    if request.param == "memory":
        yield InMemoryHybridCache()
        return
    url = request.getfixturevalue("redis_url")
    store = RedisHybridCache(url, namespace=f"vt-pipeline-{uuid.uuid4().hex}")
    yield store
    loop = asyncio.new_event_loop()
    try:
        loop.run_until_complete(store.clear())
        loop.run_until_complete(store.aclose())
    finally:
        loop.close()


def _info(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.INFO]


def test_cache_miss_store_then_hit(cache, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    first, second = Counting("a"), Counting("b", dpi=150)
    pipeline = PipelineLoader(cache)
    pipeline.add_loader(first)
    pipeline.add_loader(second)
    result = pipeline.load("some text", ttl=3600, original_source="x.txt")
    assert [e["text"] for e in result] == ["a:some text", "b:some text"]
    key = generate_cache_key("some text", pipeline._get_pipeline_loader_cache_key_prefix(
        ttl=3600, original_source="x.txt"))
    assert _info(caplog) == [f"Storing cache for some text with cache key: {key}"]
    debug = [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.DEBUG]
    assert debug == ["Generating cache key from pipeline loader configuration"]

    caplog.clear()
    # same options in another order: answered from the store, no loader runs
    again = pipeline.load("some text", original_source="x.txt", ttl=3600)
    assert again == result
    assert (first.calls, second.calls) == (1, 1)
    assert _info(caplog) == [f"Cache found for some text with cache key: {key}"]

    # other options, other loader settings or another order: misses
    pipeline.load("some text", ttl=3601, original_source="x.txt")
    pipeline.load("some text", ttl=3600, original_source="y.txt")
    pipeline.load("some text", ttl=3600)
    assert first.calls == 4
    second.dpi = 300
    pipeline.load("some text", ttl=3600, original_source="x.txt")
    assert first.calls == 5
    pipeline.loaders.reverse()
    pipeline.load("some text", ttl=3600, original_source="x.txt")
    assert first.calls == 6
    # and each of them is now cached in turn
    pipeline.load("some text", ttl=3600, original_source="x.txt")
    assert first.calls == 6


def test_cache_key_changes_with_private_loader_attribute_only_at_top_level():
    pipeline = PipelineLoader(InMemoryHybridCache())
    loader = Counting(_mode=1, settings=Bag(_inner=1))
    pipeline.add_loader(loader)
    pipeline.load("s")
    loader.settings._inner = 2
    pipeline.load("s")
    assert loader.calls == 1
    loader._mode = 2
    pipeline.load("s")
    assert loader.calls == 2


def test_cached_empty_list_is_a_miss(cache, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    pipeline = PipelineLoader(cache)
    assert pipeline.load("empty") == []
    assert pipeline.load("empty") == []
    assert [m.split(" with")[0] for m in _info(caplog)] == ["Storing cache for empty"] * 2


def test_expired_entry_misses_redis(redis_url):
    store = RedisHybridCache(redis_url, namespace=f"vt-pipeline-{uuid.uuid4().hex}")
    loader = Counting()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(loader)
    pipeline.load("s", ttl=0.05)
    pipeline.load("s", ttl=0.05)
    assert loader.calls == 1
    deadline = time.monotonic() + 5
    while loader.calls == 1 and time.monotonic() < deadline:
        time.sleep(0.05)
        pipeline.load("s", ttl=0.05)
    assert loader.calls == 2


def test_expired_entry_misses_memory():
    now = [0.0]
    loader = Counting()
    pipeline = PipelineLoader(InMemoryHybridCache(clock=lambda: now[0]))
    pipeline.add_loader(loader)
    pipeline.load("s", ttl=10)
    now[0] = 9.9
    pipeline.load("s", ttl=10)
    assert loader.calls == 1
    now[0] = 10.0
    pipeline.load("s", ttl=10)
    assert loader.calls == 2


class FailingStore(InMemoryHybridCache):
    def __init__(self, fail_retrieve=False, fail_store=False, error=RuntimeError("store down")):
        super().__init__()
        self.fail_retrieve, self.fail_store, self.error = fail_retrieve, fail_store, error
        self.stored = []

    async def retrieve(self, key):
        if self.fail_retrieve:
            raise self.error
        return await super().retrieve(key)

    async def store(self, key, value, ttl=None):
        self.stored.append((key, value, ttl))
        if self.fail_store:
            raise self.error
        await super().store(key, value, ttl)


@pytest.mark.parametrize(("fail_retrieve", "fail_store"), [(True, False), (False, True), (True, True)])
def test_failing_store_is_a_miss_never_an_error(fail_retrieve, fail_store, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    store = FailingStore(fail_retrieve, fail_store)
    loader = Counting()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(loader)
    for _ in range(2):
        assert [e["text"] for e in pipeline.load("s", ttl=5)] == ["t:s"]
    assert loader.calls == 2 if (fail_retrieve or fail_store) else 1
    assert store.stored[0][2] == 5
    messages = _info(caplog)
    if fail_retrieve:
        assert any(m.startswith("Failed to retrieve cache for s with cache key: ") and m.endswith(
            " due to store down") for m in messages)
    if fail_store:
        assert any(m.startswith("Failed to store cache for s with cache key: ") and m.endswith(
            " due to store down") for m in messages)


def test_interruptions_are_not_swallowed():
    pipeline = PipelineLoader(FailingStore(fail_retrieve=True, error=KeyboardInterrupt()))
    pipeline.add_loader(Counting())
    with pytest.raises(KeyboardInterrupt):
        pipeline.load("s")


def test_unreachable_redis_is_a_miss(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    pipeline = PipelineLoader(RedisHybridCache("redis://127.0.0.1:1/0"))
    pipeline.add_loader(Counting())
    assert len(pipeline.load("s")) == 1
    assert [m.split(" for ")[0] for m in _info(caplog)] == [
        "Failed to retrieve cache", "Storing cache", "Failed to store cache"]


def test_load_inside_a_running_event_loop(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    store = InMemoryHybridCache()
    loader = Counting()
    pipeline = PipelineLoader(store)
    pipeline.add_loader(loader)

    async def main():
        return pipeline.load("s")

    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)  # no coroutine left un-awaited
        result = asyncio.run(main())
    assert len(result) == 1
    messages = _info(caplog)
    assert [m.split(" for ")[0] for m in messages] == [
        "Failed to retrieve cache", "Storing cache", "Failed to store cache"]
    assert all("event loop" in m for m in (messages[0], messages[2]))
    pipeline.load("s")
    assert loader.calls == 2  # nothing was stored


def test_loader_error_reaches_caller_and_nothing_is_stored(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    store = FailingStore()

    class Broken:
        def load(self, source, loaded_elements=None, **kwargs):
            raise ValueError("broken loader")

    pipeline = PipelineLoader(store)
    pipeline.add_loader(Broken())
    with pytest.raises(ValueError, match="broken loader"):
        pipeline.load("s")
    assert store.stored == []
    assert not any(m.startswith("Storing cache") for m in _info(caplog))


def test_host_overrides_of_the_rendering_are_used():
    class Custom(PipelineLoader):
        def _get_stable_value_identifier(self, value, visited):
            return "X"

    pipeline = Custom()
    pipeline.add_loader(Counting(a=1))
    assert pipeline._get_pipeline_loader_cache_key_prefix(k=1) == "Counting:{'a': 'X', 'tag': 'X'}_{'k': 1}"


def test_host_override_may_call_the_base_step():
    class Tagging(PipelineLoader):
        def _get_stable_value_identifier(self, value, visited):
            return "<" + super()._get_stable_value_identifier(value, visited) + ">"

    pipeline = Tagging()
    pipeline.add_loader(Bag(items=[1, 2]))
    assert pipeline._get_pipeline_loader_cache_key_prefix() == "Bag:{'items': '<[<1>,<2>]>'}_{}"


_ADDRESS = "0x[0-9a-fA-F]+|<[^>]{0,100}object[^>]{0,100}>|<[^>]{0,100}at[^>]{0,100}>"


class Says:
    def __init__(self, text):
        self._text = text

    def __str__(self):
        return self._text


@pytest.mark.parametrize(
    "text",
    [
        "plain", "0x", "0x1F", "id 0xzz", "<Foo object>", "<Foo object", "Foo object>", "<a>object<b>",
        "<" + "é" * 100 + "object>", "<" + "é" * 101 + "object>", "<object" + "ü" * 100 + ">",
        "<object" + "ü" * 101 + ">", "<bound method at>", "<data>", "<cat>", "<\nat\n>", "x<<at>>y", "",
        "<" + "a" * 99 + "at" + "b" * 100 + ">", "\U0001f600<at>",
    ],
)
def test_descriptive_text_filter_matches_python_re(text):
    import re as python_re

    expected = "" if python_re.search(_ADDRESS, text) else text
    assert PipelineLoader()._get_object_stable_attributes(Says(text), set()) == expected
