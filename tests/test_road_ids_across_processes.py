"""The same document gives the same ids in every process: two fresh
interpreters load and chunk the same files (a PDF with images through the
PyMuPDF road, a web page with images through the flat HTML road) and give the
same default file id and chunk ids, although each draws its own media ids."""

from __future__ import annotations

import json
import os
import subprocess
import sys

from corpus import CORPUS, needs

PDF = CORPUS / "regulation" / "Perpres-74-2012-pertanggungjawaban-kerugian-nuklir.pdf"
PAGE = CORPUS / "html" / "bbc-1.html"

ROAD = """
import json, sys
from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.loader.html.flat.html_flat_loader import HTMLFlatLoader
from vorn_tavrine.loader.pdf import PyMuPDFLoader
from vorn_tavrine.parser.document.pdf_parser import PDFParser
from vorn_tavrine.parser.html.flat.html_flat_parser import HTMLFlatParser
def md(e):
    return e["metadata"] if isinstance(e, dict) else e.metadata.model_dump()
out = {}
for path in sys.argv[1:]:
    if path.endswith(".pdf"):
        elements = PDFParser().parse(PyMuPDFLoader().load(path))
    else:
        elements = HTMLFlatParser().parse(HTMLFlatLoader().load(path))
    chunks = StructuredElementChunker().chunk(elements)
    media = sorted({m["media_id"] for e in elements for m in (md(e).get("media") or [])})
    out[path] = {"file_ids": sorted({md(c)["file_id"] for c in chunks}),
                 "chunk_ids": [md(c)["chunk_id"] for c in chunks], "media_ids": media}
print(json.dumps(out))
"""


def _road(*paths) -> dict:
    done = subprocess.run([sys.executable, "-c", ROAD, *map(str, paths)], capture_output=True, text=True,
                          env=os.environ.copy(), check=True)
    return json.loads(done.stdout)


@needs(PDF, PAGE)
def test_two_processes_give_the_same_file_and_chunk_ids():
    first, second = _road(PDF, PAGE), _road(PDF, PAGE)
    for path in map(str, (PDF, PAGE)):
        assert first[path]["media_ids"], f"{path} carries no media: it cannot show the fault"
        assert first[path]["media_ids"] != second[path]["media_ids"]  # each load draws its own
        assert len(first[path]["file_ids"]) == 1 and first[path]["chunk_ids"]
        assert first[path]["file_ids"] == second[path]["file_ids"]
        assert first[path]["chunk_ids"] == second[path]["chunk_ids"]
