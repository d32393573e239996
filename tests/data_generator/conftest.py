"""Fixtures of the data-generator tests."""

from __future__ import annotations

import itertools
import logging

import pytest

from vorn_inference.testing import ScriptedLMInvoker

_names = itertools.count()


@pytest.fixture
def scripted():
    """A factory of scripted invokers registered under fresh names; gives
    (invoker, model id)."""
    made = []

    def make(*args, **kwargs):
        invoker = ScriptedLMInvoker(*args, **kwargs)
        name = f"gen{next(_names)}"
        cm = invoker.registered(name)
        cm.__enter__()
        made.append(cm)
        return invoker, f"scripted/{name}"

    yield make
    for cm in made:
        cm.__exit__(None, None, None)


@pytest.fixture
def debug_logs(caplog):
    caplog.set_level(logging.DEBUG)
    return caplog
