"""Reads of the amended-regulation list under the current and the retired key."""

from __future__ import annotations

import logging
import warnings

import pytest

from vorn_tavrine.utils import id_regulation_legacy_metadata as legacy

CUR, OLD = "regulation_amends_regulations", "regulation_amends_regulation"


@pytest.fixture(autouse=True)
def _fresh_record(monkeypatch):
    monkeypatch.setattr(legacy, "_REPORTED_LEGACY_KEYS", set())


@pytest.mark.parametrize(
    ("metadata", "expected"),
    [({CUR: [], OLD: "X"}, []), ({CUR: None}, []), ({CUR: "UU 1/2020"}, ["UU 1/2020"]), ({}, []), ({OLD: None}, []),
     ({OLD: ""}, []), ({CUR: ("A", "B")}, ["A", "B"])],
)
def test_reads_without_report(metadata, expected) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert legacy.read_amends_regulations(metadata, CUR, OLD) == expected


def test_fallback_warns_every_time_and_logs_once(caplog) -> None:
    caplog.set_level(logging.WARNING)
    for _ in range(2):
        with pytest.warns(DeprecationWarning, match="Metadata key 'regulation_amends_regulation' is deprecated") as w:
            assert legacy.read_amends_regulations({OLD: "PP 1/2020"}, CUR, OLD) == ["PP 1/2020"]
        assert w[0].filename == __file__
    logged = [r for r in caplog.records if "is deprecated" in r.getMessage()]
    assert len(logged) == 1 and "superseded by 'regulation_amends_regulations'" in logged[0].getMessage()
    with pytest.warns(DeprecationWarning):
        assert legacy.read_amends_regulations({OLD: ["A", "B"]}, CUR, OLD) == ["A", "B"]


def test_result_is_a_new_list_and_bad_values_raise() -> None:
    stored = ["A"]
    out = legacy.read_amends_regulations({CUR: stored}, CUR, OLD)
    out.append("B")
    assert stored == ["A"]
    with pytest.raises(TypeError):
        legacy.read_amends_regulations({CUR: 5}, CUR, OLD)
    with pytest.warns(DeprecationWarning), pytest.raises(TypeError):
        legacy.read_amends_regulations({OLD: 5}, CUR, OLD)
