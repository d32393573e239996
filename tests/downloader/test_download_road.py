"""A host downloads a corpus PDF over HTTP, then loads, parses and chunks it."""
from __future__ import annotations

from pathlib import Path

from langchain_text_splitters import RecursiveCharacterTextSplitter

from file_server import Route
from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.downloader import DirectFileURLDownloader
from vorn_tavrine.loader import PipelineLoader
from vorn_tavrine.loader.pdf import PyMuPDFSpanLoader
from vorn_tavrine.parser import PipelineParser
from vorn_tavrine.parser.document import PDFParser

from test_direct_file_url_downloader import CORPUS


def test_download_load_parse_chunk(file_server, tmp_path):
    original = min((p for p in (CORPUS / "pdf").glob("*.pdf") if p.stat().st_size > 20_000),
                   key=lambda p: p.stat().st_size)
    data = original.read_bytes()
    # served without a type of its own, broken once part-way: the resumed file must still be the original
    route = Route(body=data, content_type="application/octet-stream", breaks=[len(data) // 2])
    url = file_server.add("/reports/" + original.name, route)
    downloader = DirectFileURLDownloader(4096, retry_config={"base_delay": 0, "max_delay": 0, "jitter": False,
                                                             "timeout": 5})
    (saved,) = downloader.download(url + "?token=abc", str(tmp_path / "in"))
    assert Path(saved).suffix == ".pdf" and Path(saved).read_bytes() == data
    assert route.requests[1]["range"] == f"bytes={len(data) // 2 // 4096 * 4096}-"

    loader = PipelineLoader()
    loader.add_loader(PyMuPDFSpanLoader())
    parser = PipelineParser()
    parser.add_parser(PDFParser())
    parsed = parser.parse(loader.load(saved))
    assert parsed and all(e["metadata"]["source"] == Path(saved).name for e in parsed)
    chunks = StructuredElementChunker(text_splitter=RecursiveCharacterTextSplitter(chunk_size=400,
                                                                                   chunk_overlap=0)).chunk(parsed)
    assert chunks
    words = " ".join(e["text"] for e in parsed).split()
    assert set(" ".join(c["text"] for c in chunks).split()) >= set(words[:20])
