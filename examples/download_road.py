"""End-to-end example: a PDF fetched over HTTP, from download to chunks.

Serves a PDF of the shared corpus (the bundled sample when the corpus is not
beside the repository) from a local HTTP server on 127.0.0.1, downloads it
with the direct file URL downloader, checks the saved bytes against the
original, then loads it with a pipeline loader, gives the elements their
structure with the PDF parser and cuts them into chunks.
"""
import functools
import sys
import tempfile
import threading
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from langchain_text_splitters import RecursiveCharacterTextSplitter

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.downloader import DirectFileURLDownloader
from vorn_tavrine.loader import PipelineLoader
from vorn_tavrine.loader.pdf import PyMuPDFSpanLoader
from vorn_tavrine.parser import PipelineParser
from vorn_tavrine.parser.document import PDFParser

ROOT = Path(__file__).resolve().parent.parent


def pick_pdf() -> Path:
    """A PDF of the shared corpus (the smallest one past 20 kB), or the bundled sample."""
    for corpus in (ROOT.parent / "shared" / "corpus" / "pdf", Path("/work/shared/corpus/pdf")):
        pdfs = sorted((p for p in corpus.glob("*.pdf") if p.stat().st_size > 20_000), key=lambda p: p.stat().st_size) \
            if corpus.is_dir() else []
        if pdfs:
            return pdfs[0]
    return ROOT / "examples" / "sample.pdf"


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main() -> int:
    original = pick_pdf()
    handler = functools.partial(QuietHandler, directory=str(original.parent))
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/{original.name}"
    try:
        with tempfile.TemporaryDirectory() as out:
            downloader = DirectFileURLDownloader(retry_config={"max_retries": 2, "base_delay": 0.1, "timeout": 10})
            (saved,) = downloader.download(url, out)
            same = Path(saved).read_bytes() == original.read_bytes()
            print(f"Downloaded {original.name} -> {Path(saved).name} ({Path(saved).stat().st_size} bytes, "
                  f"{'identical' if same else 'DIFFERENT'})")
            loader = PipelineLoader()
            loader.add_loader(PyMuPDFSpanLoader())
            parser = PipelineParser()
            parser.add_parser(PDFParser())
            parsed = parser.parse(loader.load(saved))
            print(f"Parsed {len(parsed)} elements")
            for element in parsed[:10]:
                print(f"  {element['structure']:<14} {element['text'][:60]}")
            splitter = RecursiveCharacterTextSplitter(chunk_size=400, chunk_overlap=0)
            chunks = StructuredElementChunker(text_splitter=splitter).chunk(parsed)
            print(f"{len(chunks)} chunks; the first: {chunks[0]['text'][:80]!r}" if chunks else "no chunks")
            return 0 if same and chunks else 1
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
