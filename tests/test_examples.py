"""The end-to-end examples run as a user runs them, each in a fresh interpreter."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("script, expected", [
    ("media_road.py", ["Captioned sample.webm: 2 segment elements", "16 kHz mono WAV", "transcript 0.0-3.0 s [en]"]),
    # The regulation number holds its year: printed once.
    ("regulation_road.py", ["Regulation 43/2006: PERATURAN PEMERINTAH", "article chunks"]),
])
def test_example_runs(script, expected):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, str(ROOT / "examples" / script)], capture_output=True, text=True,
                          timeout=300, env=env, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    for line in expected:
        assert line in done.stdout, done.stdout
