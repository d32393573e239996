"""Many threads whose first calls come at one moment, in a fresh interpreter:
first imports of the package's modules, first loads, whole roads. Each case runs
in a child process (tests/first_use_child.py) under a time bound, so a
deadlock fails the test instead of hanging the run; a race that shows only
now and then is run for a few rounds, each in a fresh interpreter."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
from corpus import CORPUS, needs

CHILD = Path(__file__).resolve().parent / "first_use_child.py"
BOUND = 60  # seconds for one child; its work takes a few


def run_child(*args: str) -> object:
    return run_children(1, *args)[0]


def run_children(count: int, *args: str) -> list:
    """What each of `count` children given `args`, started together, printed."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    children = [subprocess.Popen([sys.executable, str(CHILD), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=env) for _ in range(count)]
    outputs = []
    try:
        for child in children:
            try:
                out, err = child.communicate(timeout=BOUND)
            except subprocess.TimeoutExpired:
                pytest.fail(f"{' '.join(args)}: no answer within {BOUND} s (a deadlock)", pytrace=False)
            assert child.returncode == 0, err[-3000:]
            outputs.append(json.loads(out.strip().splitlines()[-1]))
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
    return outputs


# Imports of the package's modules from many threads at once, before the top
# package is imported (each thread's import finds it being initialised by
# another), and after it (a module being initialised by one thread is read by
# another's initialiser).
@pytest.mark.parametrize("mode, modules, rounds", [
    ("import", ["vorn_tavrine.utils", "vorn_tavrine.parser", "vorn_tavrine.chunker", "vorn_tavrine.indexer"] * 4, 8),
    ("import", ["vorn_tavrine.loader.csv", "vorn_tavrine.chunker.table"], 2),
    ("import-after", ["vorn_tavrine.model.element", "vorn_tavrine.loader.csv", "vorn_tavrine.chunker.table",
                      "vorn_tavrine.loader.html"], 2),
    # A package importing its modules while other threads import those
    # modules directly (each holding the module's lock while it waits for the
    # package).
    ("import", ["vorn_tavrine.model", "vorn_tavrine.model.element", "vorn_tavrine.model.element_metadata",
                "vorn_tavrine.model.element"], 4),
], ids=["packages-before-top", "csv-and-table-chunker", "modules-after-top", "package-and-its-modules"])
def test_first_imports_from_many_threads(mode, modules, rounds):
    for _ in range(rounds):
        assert run_child(mode, *modules) == ["imported"] * len(modules)


# A thread importing a module of a package not imported yet holds that
# module's import lock while it initialises the package; a thread that begins
# another module of the package once the package is in sys.modules, and needs
# the first module, must not close a cycle with it. The second thread starts
# as soon as the package appears, and the threads hand the GIL on every
# 0.1 ms, so it begins inside that window in nearly every round.
@pytest.mark.parametrize("modules", [
    ["vorn_tavrine.model.element_metadata", "vorn_tavrine.model.element@vorn_tavrine.model"],
    ["vorn_tavrine.model.element_metadata", "vorn_tavrine.model.element@vorn_tavrine.model",
     "vorn_tavrine.model@vorn_tavrine.model", "vorn_tavrine.model.element@vorn_tavrine.model.element_metadata"],
    ["vorn_tavrine.loader.csv.pandas_loader", "vorn_tavrine.loader.csv@vorn_tavrine.loader",
     "vorn_tavrine.loader.loader_utils@vorn_tavrine.loader.csv"],
], ids=["module-and-its-user", "with-the-package", "two-levels"])
def test_a_module_begun_while_a_thread_importing_another_initialises_the_package(modules):
    for _ in range(2):
        for result in run_children(4, "import-when", *modules):
            assert result == ["imported"] * len(modules)


# A module imported again while another thread calls one of its functions:
# the call waits for the new module's initialisation, also when the old
# module's last reference, dropped as the new one starts, runs Python code
# that lets the other thread in.
def test_a_module_imported_again_is_not_handed_out_before_it_is_built():
    assert run_child("reimport") == "idx:x"


# A first load whose table rendering reaches a value made on first use (the
# table library's frame class, imported then) from sixteen threads at once.
@pytest.mark.parametrize("page", ["table-style-attributes.html", "links-in-tables.html"])
def test_first_flat_html_loads_from_many_threads(page):
    path = CORPUS / "html" / page
    if not path.exists():
        pytest.skip(f"{path} is missing")
    results = run_child("html", "16", str(path))
    assert len(set(results)) == 1 and ":" in results[0], results


# Five roads (PDF, DOCX, delimited text, flat HTML, regulation) on corpus files,
# from threads that start together before anything of the package is
# imported, give what each road gives run alone.
@needs(CORPUS / "pdf" / "hello_structure.pdf", CORPUS / "regulation" / "UU-2-1984-perhitungan-anggaran-negara.pdf",
       CORPUS / "docx" / "blk-paras-and-tables.docx", CORPUS / "html" / "table-style-attributes.html",
       CORPUS / "csv" / "538-state-of-the-polls-2024_2024_polls.csv")
def test_roads_from_threads_that_start_together_match_a_serial_run():
    serial = run_child("serial")
    assert all(":" in out for out in serial.values()), serial
    for _ in range(2):
        for kind, out in run_child("roads", "16"):
            assert out == serial[kind], kind
