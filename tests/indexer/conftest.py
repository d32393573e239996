"""Fixtures of the indexer tests: a table over the three stores."""

from __future__ import annotations

import logging
from pathlib import Path

import pytest
from indexer_stores import ENGINES, SEARCH_ENGINES, Engine, make_engine


@pytest.fixture(params=ENGINES)
def engine(request: pytest.FixtureRequest, tmp_path: Path) -> Engine:
    return make_engine(request, request.param, tmp_path)


@pytest.fixture(params=SEARCH_ENGINES)
def search_engine(request: pytest.FixtureRequest, tmp_path: Path) -> Engine:
    return make_engine(request, request.param, tmp_path)


@pytest.fixture
def records(caplog: pytest.LogCaptureFixture) -> pytest.LogCaptureFixture:
    caplog.set_level(logging.DEBUG)
    return caplog
