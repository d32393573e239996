"""End-to-end example: the bundled sample report from file to indexed chunks.

Loads examples/sample.pdf with a pipeline loader, gives the elements their
structure with the PDF parser, cuts them into linked chunks and prints them,
then indexes them into an embedded Chroma store (a temporary folder) with the
vector indexer and the local embedding model, and reads the first page back.
"""
import sys
import tempfile
import textwrap
from pathlib import Path

from langchain_text_splitters import RecursiveCharacterTextSplitter

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.indexer.vector import VectorDBIndexer
from vorn_tavrine.loader import PipelineLoader
from vorn_tavrine.loader.pdf import PyMuPDFSpanLoader
from vorn_tavrine.parser import PipelineParser
from vorn_tavrine.parser.document import PDFParser

SAMPLE = Path(__file__).resolve().parent / "sample.pdf"


def position(chunk_id):
    """The position at the end of a chunk id, or "-" at either end of the list."""
    return chunk_id.rsplit("-", 1)[1] if chunk_id else "-"


def main() -> int:
    loader = PipelineLoader()
    loader.add_loader(PyMuPDFSpanLoader())
    parser = PipelineParser()
    parser.add_parser(PDFParser())

    elements = loader.load(str(SAMPLE))
    print(f"Loaded {len(elements)} elements from {SAMPLE.name}")
    parsed = parser.parse(elements)
    for element in parsed:
        print(f"  {element['structure']:<14} {element['text'][:60]}")

    splitter = RecursiveCharacterTextSplitter(chunk_size=300, chunk_overlap=0)
    chunks = StructuredElementChunker(text_splitter=splitter).chunk(parsed)
    print(f"\n{len(chunks)} chunks")
    for chunk in chunks:
        meta = chunk["metadata"]
        print(f"\n--- chunk {int(meta['order'])} of file {meta['file_id'][:12]}...: "
              f"previous {position(meta['previous_chunk'])}, next {position(meta['next_chunk'])}")
        print(textwrap.indent(chunk["text"], "    "))

    file_id = chunks[0]["metadata"]["file_id"] if chunks else "none"
    with tempfile.TemporaryDirectory() as store_dir:
        options = {"em_invoker_kwargs": {"model_id": "local/hash"}, "db_engine": "chroma",
                   "db_config": {"collection_name": "reports", "persist_directory": store_dir}}
        indexer = VectorDBIndexer()
        result = indexer.index_file_chunks(chunks, file_id, **options)
        print(f"\nIndexed into Chroma: {result}")
        page = indexer.get_file_chunks(file_id, size=3, **options)
        print(f"First page back: {[c['text'][:40] for c in page['chunks']]} {page['pagination']}")
        if not result["success"] or page["pagination"]["total_chunks"] != len(chunks):
            return 1
    return 0 if chunks else 1


if __name__ == "__main__":
    sys.exit(main())
