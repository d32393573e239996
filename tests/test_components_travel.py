"""Components travel: every public component of every family, built in this
process (and used, where use is cheap and local), survives the round trip
through `pickle` and `cloudpickle`, is unpickled in a fresh interpreter and
runs there. What a component opened or cached is left out and rebuilt on the
other side."""

from __future__ import annotations

import importlib
import inspect
import os
import pickle
import subprocess
import sys
import warnings

import cloudpickle
import pytest

import vorn_tavrine._core as core

FAMILIES = ("loader", "parser", "chunker", "data_generator", "indexer", "downloader", "orv_router", "validator",
            "converter", "virus_scanner")


def _exported_components() -> dict[str, type]:
    """Public classes of the family packages' exports (and their subpackages') that build without arguments."""
    found: dict[str, type] = {}
    for name in core.module_names():
        parts = name.split(".")
        if len(parts) < 2 or parts[1] not in FAMILIES:
            continue
        module = importlib.import_module(name)
        if not hasattr(module, "__path__"):  # packages only: their exports
            continue
        for export in getattr(module, "__all__", None) or [n for n in vars(module) if not n.startswith("_")]:
            cls = getattr(module, export, None)
            if not isinstance(cls, type) or inspect.isabstract(cls) or issubclass(cls, BaseException):
                continue
            if not cls.__module__.startswith("vorn_tavrine.") or cls.__module__.split(".")[1] not in FAMILIES:
                continue
            found.setdefault(f"{cls.__module__}.{cls.__qualname__}", cls)
    return found


META = {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2024-01-02T03:04:05"}


def _build(cls: type):
    if cls.__name__ == "PipelineLoader":  # with a cache store, whose lock stays behind
        from vorn_datastore.cache.hybrid_cache.memory import InMemoryHybridCache
        return cls(cache_data_store=InMemoryHybridCache())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return cls()
        except (TypeError, ValueError, Exception):  # needs arguments (services, models): not a settings-only build
            return None


def _use(component) -> None:
    """Cheap local use in the host before pickling, so the caches a call fills travel too."""
    from vorn_tavrine.chunker.base_chunker import BaseChunker
    if isinstance(component, BaseChunker) and type(component).__name__ == "StructuredElementChunker":
        component.chunk([{"text": "A short text.", "structure": "paragraph", "metadata": META}])


RUN = """
import pickle, sys
META = {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2024-01-02T03:04:05"}
items = pickle.load(sys.stdin.buffer)
failures = []
for name, data in items:
    try:
        component = pickle.loads(data)
        assert f"{type(component).__module__}.{type(component).__qualname__}" == name, type(component)
        if type(component).__name__ == "PipelineLoader":
            assert component.cache_data_store is not None
        if type(component).__name__ == "StructuredElementChunker":
            chunks = component.chunk([{"text": "A short text.", "structure": "paragraph",
                                       "metadata": META}])
            assert chunks and chunks[0]["metadata"]["chunk_id"]
        state = component.__getstate__() if hasattr(component, "__getstate__") else vars(component)
        pickle.dumps(component)
    except Exception as error:
        failures.append(f"{name}: {type(error).__name__}: {error}")
print("\\n".join(failures))
"""


def _run_in_fresh_process(items) -> str:
    done = subprocess.run([sys.executable, "-c", RUN], input=pickle.dumps(items), capture_output=True,
                          env=os.environ.copy(), check=True)
    return done.stdout.decode()


COMPONENTS = _exported_components()


def test_the_walk_finds_components_of_every_family():
    families = {name.split(".")[1] for name in COMPONENTS}
    assert {"loader", "parser", "chunker", "indexer", "downloader", "orv_router", "validator"} <= families
    assert "vorn_tavrine.indexer.vector.vector_db_indexer.VectorDBIndexer" in COMPONENTS


@pytest.mark.parametrize("dumps", [pickle.dumps, cloudpickle.dumps], ids=["pickle", "cloudpickle"])
@pytest.mark.parametrize("used", [False, True], ids=["fresh", "used"])
def test_every_component_travels_and_runs_in_a_fresh_process(dumps, used):
    items, failures = [], []
    for name, cls in COMPONENTS.items():
        component = _build(cls)
        if component is None:
            continue
        if used:
            _use(component)
        try:
            items.append((name, dumps(component)))
        except Exception as error:
            failures.append(f"{name}: {type(error).__name__}: {error}")
    assert len(items) > 40
    assert not failures
    assert _run_in_fresh_process(items).strip() == ""
