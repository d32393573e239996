"""Components travel: every public component of every family, built in this
process (and used, where use is cheap and local), survives the round trip
through `pickle` and `cloudpickle`, is unpickled in a fresh interpreter and
runs there. What a component opened or cached is left out and rebuilt on the
other side."""

from __future__ import annotations

import importlib
import inspect
import json
import os
import pickle
import subprocess
import sys
import warnings

import cloudpickle
import pytest
import travel_helpers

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


def _build(builds: dict, name: str, cls: type):
    """Built with the table's local settings, else without arguments; None: needs what the table does not give."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if name in builds:
            return builds[name](cls)
        try:
            return cls()
        except Exception:  # needs arguments the table does not give (records, enumerations, parts)
            return None


RUN = """
import json, pickle, sys
import travel_helpers
files, items = pickle.load(sys.stdin.buffer)
failures, ran = [], {}
for name, data, expected in items:
    try:
        component = pickle.loads(data)
        assert f"{type(component).__module__}.{type(component).__qualname__}" == name, type(component)
        result = travel_helpers.run(component, files)
        if result is not None:
            ran[name] = result
            assert expected is None or result == expected, f"{result!r} != {expected!r}"
        pickle.dumps(component)
    except Exception as error:
        failures.append(f"{name}: {type(error).__name__}: {error}")
print(json.dumps({"failures": failures, "ran": ran}))
"""


def _run_in_fresh_process(files, items) -> dict:
    done = subprocess.run([sys.executable, "-c", RUN], input=pickle.dumps((files, items)), capture_output=True,
                          env=travel_helpers.env_with_tests(), check=True)
    return json.loads(done.stdout.decode().strip().splitlines()[-1])


COMPONENTS = _exported_components()


def test_the_walk_finds_components_of_every_family():
    families = {name.split(".")[1] for name in COMPONENTS}
    assert {"loader", "parser", "chunker", "indexer", "downloader", "orv_router", "validator"} <= families
    assert "vorn_tavrine.indexer.vector.vector_db_indexer.VectorDBIndexer" in COMPONENTS


@pytest.mark.parametrize("dumps", [pickle.dumps, cloudpickle.dumps], ids=["pickle", "cloudpickle"])
@pytest.mark.parametrize("used", [False, True], ids=["fresh", "used"])
def test_every_component_travels_and_runs_in_a_fresh_process(dumps, used, tmp_path):
    files = travel_helpers.write_inputs(str(tmp_path))
    builds = travel_helpers.builds(str(tmp_path))
    items, failures = [], []
    for name, cls in COMPONENTS.items():
        component = _build(builds, name, cls)
        if component is None:
            continue
        expected = None
        try:
            if used:  # a first call fills what the component caches: that travels too, or is left out
                expected = travel_helpers.run(component, files)
            items.append((name, dumps(component), expected))
        except Exception as error:
            failures.append(f"{name}: {type(error).__name__}: {error}")
    assert not failures
    assert {name for name in builds if name in COMPONENTS} == set(builds)  # the table names real components
    assert len(items) > 60
    done = _run_in_fresh_process(files, items)
    assert not done["failures"], "\n".join(done["failures"])
    ran = {name.rsplit(".", 1)[1] for name in done["ran"]}
    assert set(travel_helpers.RUNS) <= ran  # every cheap run was made in the fresh process
