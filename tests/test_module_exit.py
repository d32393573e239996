"""What a host sees of the module when the interpreter exits."""

from __future__ import annotations

import pytest
from capped import assert_survives, run_capped

HOLDER = """
import threading, time
from vorn_tavrine.loader.xlsx import OpenpyxlLoader
from vorn_tavrine.loader.loader_utils import validate_file_extension
def hold():
    loader = OpenpyxlLoader()
    bound = loader.load
    guard = validate_file_extension("txt", "x")(lambda self, source: None)
    time.sleep(60)
"""


@pytest.mark.parametrize("ending", [
    "threading.Thread(target=hold, daemon=True).start(); time.sleep(0.2)",  # a daemon thread still holds objects
    "OpenpyxlLoader().load('missing.xlsx')",  # an uncaught error's traceback holds the frames
    "threading.Thread(target=hold, daemon=True).start(); time.sleep(0.2); OpenpyxlLoader().load('missing.xlsx')",
])
def test_nothing_of_the_module_reaches_stderr_at_exit(ending):
    result = run_capped(HOLDER + ending)
    assert_survives(result)
    assert "nanobind" not in result.stderr
    assert "leaked" not in result.stderr
