"""Shared configuration of the table chunker tests."""

from __future__ import annotations

import warnings

import pytest


@pytest.fixture(autouse=True)
def _warnings_are_errors():
    # The data-frame library warns before it changes behaviour (ragged rows
    # will raise in its next major version): no rendering may trigger that.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield
