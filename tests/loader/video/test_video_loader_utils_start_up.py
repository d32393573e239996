"""Starting GStreamer leaves the other native libraries of a host working.

GStreamer brings libunwind into the process's global symbol scope; a C++
library loaded after it must still throw and catch its own exceptions (PyMuPDF
does so while reading a document's metadata, which aborted the process).
"""

import subprocess
import sys
from pathlib import Path

import pytest

SAMPLE = Path(__file__).resolve().parents[3] / "examples" / "sample.pdf"

LATER_PDF_WORK = f"""
import pymupdf
from vorn_tavrine.loader.pdf import PyMuPDFLoader
print(pymupdf.open({str(SAMPLE)!r}).metadata["format"])
print(len(PyMuPDFLoader().load({str(SAMPLE)!r})) > 0)
"""


@pytest.mark.parametrize("before", [
    "import numpy\nimport vorn_tavrine.loader.video.video_loader_utils",
    "import vorn_tavrine.loader.video",
    "import scipy.signal\nfrom vorn_tavrine.loader.video import VideoTranscriptLoader",
])
def test_pdf_library_works_after_gstreamer_started(before):
    done = subprocess.run([sys.executable, "-c", before + "\n" + LATER_PDF_WORK], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["PDF", "1.7", "True"]
