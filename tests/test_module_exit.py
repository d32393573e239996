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


def test_a_daemon_thread_inside_a_method_that_runs_host_code_lets_the_host_exit():
    # The interpreter ends a daemon thread that wants the GIL back while it exits: here inside a
    # host coroutine that one of the module's methods runs to completion.
    result = run_capped("""
        import asyncio, threading, time
        from vorn_tavrine.downloader import SorviaDownloader
        class Waiting(SorviaDownloader):
            async def _fetch_data_async(self, request):
                while True:
                    await asyncio.sleep(0.001)
        downloader = Waiting("http://127.0.0.1:9", "token", {"timeout": 1.0})
        threading.Thread(target=downloader._fetch_data, args=(None,), daemon=True).start()
        time.sleep(0.3)
        print("exiting")
    """, timeout=30)
    assert_survives(result)
    assert result.returncode == 0 and result.stdout == "exiting\n", result.stderr[-2000:]
