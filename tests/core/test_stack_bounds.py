"""A deep walk stops with RecursionError before the C stack runs out, also when the stack shrinks after start-up."""

from __future__ import annotations

import shutil

import pytest
from capped import GIB, assert_survives, run_capped

# A Java VM started in the process (as the table library's backend does) fences the main thread's stack at the
# VM's own thread stack size, far above where the process limit would put the end; the walks ran once before it.
AFTER_A_JAVA_VM = """
import sys

import jpype

from vorn_tavrine.loader.google.google_docs_json_loader import GoogleDocsJSONLoader
from vorn_tavrine.model.element_metadata import ElementMetadata

base = ElementMetadata(source="s", source_type="google_docs", loaded_datetime="now")
GoogleDocsJSONLoader()._extract_tab_elements({"childTabs": [{}]}, base, {})
jpype.startJVM("-Xmx64m", convertStrings=False)
sys.setrecursionlimit(LIMIT)
deep = {}
for _ in range(100_000):
    deep = {"childTabs": [deep]}
try:
    GoogleDocsJSONLoader()._extract_tab_elements(deep, base, {})
except RecursionError as exc:
    print(type(exc).__name__, exc)
"""


@pytest.mark.skipif(shutil.which("java") is None, reason="no Java runtime")
def test_walk_stops_above_the_fence_a_java_vm_puts_on_the_main_stack():
    # The interpreter's limit raised far past what the stack holds leaves the stack bound to stop the walk.
    pytest.importorskip("jpype")
    done = run_capped(AFTER_A_JAVA_VM.replace("LIMIT", "100_000"), memory=16 * GIB)
    assert_survives(done)
    assert done.stdout.startswith("RecursionError maximum recursion depth exceeded")
