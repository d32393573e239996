"""First imports and first uses from many threads released together, in fresh interpreters whose threads hand
the GIL on every 10 microseconds (tests/import_storm_child.py), under a time bound so that a deadlock fails the
test: the package's module paths drawn at random, the first uses that import an outside library (media, tables
through pandas, SVG, PDF tables, the stores) compared with a serial run, an outside package's submodule imported
by name while the package is being initialised, and the video utilities' first conversions."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from corpus import CORPUS
from gst_media import make

CHILD = Path(__file__).resolve().parent / "import_storm_child.py"
BOUND = 120  # seconds for one child; its work takes a few


def run_child(*args: str) -> object:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    try:
        done = subprocess.run([sys.executable, str(CHILD), *args], capture_output=True, text=True, env=env,
                              timeout=BOUND, check=False)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{' '.join(args)}: no answer within {BOUND} s (a deadlock)", pytrace=False)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def inputs(tmp_path_factory) -> Path:
    """A short video with sound, a small table, a PDF with ruled tables."""
    pdf = CORPUS / "pdf" / "senate-expenditures.pdf"
    if not pdf.exists():
        pytest.skip(f"{pdf} is missing")
    folder = tmp_path_factory.mktemp("storm")
    make(folder, "pcm.mkv")
    (folder / "table.csv").write_text("name,count,price\napple,3,1.5\npear,5,2.25\nplum,7,0.75\n")
    shutil.copy(pdf, folder / "tables.pdf")
    return folder


@pytest.fixture(scope="module")
def serial(inputs) -> dict:
    """Each first use once, one after the other, in a fresh interpreter."""
    out = run_child("serial", str(inputs))
    assert sorted(out) == ["media", "pdf-tables", "stores", "svg", "tables"]
    return out


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_module_paths_imported_from_many_threads_at_once(seed):
    """64 threads, each importing 16 module paths of the package drawn at random: each import gives the
    module with every name it exports."""
    for thread in run_child("modules", str(seed), "64", "16"):
        failed = [r for r in thread if r.split(":", 1)[1].startswith(" ")]
        assert not failed, failed


def test_first_uses_of_outside_libraries_from_many_threads_match_a_serial_run(inputs, serial):
    for seed in (1, 2):
        for kind, out in run_child("families", str(seed), "10", str(inputs)):
            assert out == serial[kind], kind


def test_first_conversions_of_a_video_on_eight_threads(inputs, serial):
    for _ in range(3):
        assert run_child("media", "8", str(inputs)) == [serial["media"]] * 8


def test_an_outside_submodule_imported_while_its_package_is_initialised():
    """Threads whose first call reads a name bound on first use to an outside package's submodule
    (scipy.signal): each waits for the package and the submodule as the import statement would."""
    for _ in range(4):
        assert run_child("half-built", "16") == ["resample_poly"] * 16
