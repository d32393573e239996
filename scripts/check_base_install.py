"""Checks an environment holding the base install only (no optional extra):

    python scripts/check_base_install.py

scripts/test.sh runs it in a second, small virtual environment. The package
imports nothing heavy; the document road runs (a PDF through the PyMuPDF
loader, the PDF parser and the structured-element chunker; DOCX, PPTX, XLSX,
delimited and plain-text files through their loaders and parsers); the PDF
loader package imports although some of its loaders need an extra, and
those loaders, and modules whose import needs an extra, raise an import
error naming the extra to install; components with a text of their own for
a missing library (virus scanner, DOC converter, duration validator, the
Neo4j graph capability) raise the same ModuleNotFoundError with `extra`, and
the nested HTML loader chains it to its HtmlLoadException. Exits non-zero
with the failures listed.
"""

from __future__ import annotations

import importlib
import subprocess
import sys
import tempfile
from pathlib import Path

failures: list[str] = []


def check(label: str, ok: bool, detail: str = "") -> None:
    print(("ok   " if ok else "FAIL ") + label + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(label)


def import_error_of(action) -> BaseException | None:
    try:
        action()
    except ImportError as error:
        return error
    return None


def names_extra(error: BaseException | None, extra: str) -> bool:
    return error is not None and f'pip install "vorn-tavrine[{extra}]"' in str(error)


def is_missing_extra(error: BaseException | None, extra: str) -> bool:
    """A ModuleNotFoundError whose `extra` names the extra, as does its text."""
    return (isinstance(error, ModuleNotFoundError) and getattr(error, "extra", None) == extra
            and f"vorn-tavrine[{extra}]" in str(error))


def make_documents(folder: Path) -> dict[str, Path]:
    import docx
    import openpyxl
    import pptx
    import pymupdf

    paths = {}
    pdf = pymupdf.open()
    page = pdf.new_page()
    page.insert_text((72, 72), "Chapter One", fontsize=18)
    page.insert_text((72, 110), "The first paragraph of the report body.", fontsize=11)
    paths["pdf"] = folder / "report.pdf"
    pdf.save(paths["pdf"])
    document = docx.Document()
    document.add_heading("Title", level=1)
    document.add_paragraph("A paragraph of the document.")
    document.add_table(rows=2, cols=2).cell(0, 0).text = "cell"
    paths["docx"] = folder / "notes.docx"
    document.save(paths["docx"])
    deck = pptx.Presentation()
    slide = deck.slides.add_slide(deck.slide_layouts[1])
    slide.shapes.title.text = "Slide title"
    slide.placeholders[1].text = "Slide body"
    paths["pptx"] = folder / "deck.pptx"
    deck.save(paths["pptx"])
    book = openpyxl.Workbook()
    book.active.append(["name", "value"])
    book.active.append(["a", 1])
    paths["xlsx"] = folder / "sheet.xlsx"
    book.save(paths["xlsx"])
    paths["csv"] = folder / "rows.csv"
    paths["csv"].write_text("name,value\na,1\nb,2\n", encoding="utf-8")
    paths["txt"] = folder / "plain.txt"
    paths["txt"].write_text("Plain text.\n\nA second paragraph.\n", encoding="utf-8")
    return paths


def main() -> int:
    fresh = subprocess.run(
        [sys.executable, "-c", "import sys, vorn_tavrine; print(sorted(m for m in sys.modules "
         "if m.split('.')[0] in ('pydantic', 'pandas', 'numpy', 'pymupdf', 'vorn_core')))"],
        capture_output=True, text=True, check=False)
    check("import vorn_tavrine loads nothing heavy", fresh.returncode == 0 and fresh.stdout.strip() == "[]",
          fresh.stdout + fresh.stderr)

    from vorn_tavrine.chunker.structured_element import StructuredElementChunker
    from vorn_tavrine.loader.csv import PandasLoader
    from vorn_tavrine.loader.docx import PythonDOCXLoader
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.loader.pptx import PythonPPTXLoader
    from vorn_tavrine.loader.txt import TXTLoader
    from vorn_tavrine.loader.xlsx import OpenpyxlLoader
    from vorn_tavrine.parser.document import DOCXParser, PDFParser, PPTXParser, TXTParser, XLSXParser

    with tempfile.TemporaryDirectory() as tmp:
        paths = make_documents(Path(tmp))
        chunker = StructuredElementChunker()
        road = {
            "pdf": (PyMuPDFLoader(), PDFParser()),
            "docx": (PythonDOCXLoader(), DOCXParser()),
            "pptx": (PythonPPTXLoader(), PPTXParser()),
            "xlsx": (OpenpyxlLoader(), XLSXParser()),
            "txt": (TXTLoader(), TXTParser()),
        }
        for kind, (loader, parser) in road.items():
            try:
                chunks = chunker.chunk(parser.parse(loader.load(str(paths[kind]))))
                check(f"{kind}: load, parse, chunk", bool(chunks) and all(c["text"] for c in chunks), repr(chunks))
            except Exception as error:  # noqa: BLE001 - reported, not raised
                check(f"{kind}: load, parse, chunk", False, f"{type(error).__name__}: {error}")
        try:
            rows = PandasLoader().load(str(paths["csv"]))
            check("csv: load", len(rows) == 1 and "a" in rows[0]["text"], repr(rows))
        except Exception as error:  # noqa: BLE001
            check("csv: load", False, f"{type(error).__name__}: {error}")

        from vorn_tavrine.loader.pdf import TabulaLoader

        error = import_error_of(lambda: TabulaLoader().load(str(paths["pdf"])))
        check("TabulaLoader names the extra pdf-tables when used", names_extra(error, "pdf-tables"), repr(error))

    from vorn_tavrine.loader.html import HTMLFlatLoader

    error = import_error_of(lambda: HTMLFlatLoader().load("<html><body><p>x</p></body></html>"))
    check("HTMLFlatLoader names the extra crawl when used", names_extra(error, "crawl"), repr(error))

    # A package binds the names it re-exports on first use: importing it needs no extra, and the
    # first use of a name whose module needs one names the extra.
    for module, name, extra in [("vorn_tavrine.indexer.vector", "VectorDBIndexer", "stores"),
                                ("vorn_tavrine.indexer.fulltext", "FulltextDBIndexer", "search"),
                                ("vorn_tavrine.downloader", "DirectFileURLDownloader", "crawl"),
                                ("vorn_tavrine.loader.video", "VideoCaptionLoader", "video"),
                                ("vorn_tavrine.parser.image", "ImageMIMENormalizationParser", "image")]:
        error = import_error_of(lambda: getattr(importlib.import_module(module), name))
        check(f"from {module} import {name} names the extra {extra}", names_extra(error, extra), repr(error))
    error = import_error_of(lambda: importlib.import_module("vorn_tavrine.indexer.graph"))
    check("vorn_tavrine.indexer.graph imports", error is None, repr(error))
    error = import_error_of(lambda: getattr(importlib.import_module(
        "vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer"), "always_get_an_event_loop"))
    check("the LightRAG indexer names the extra graph when used", names_extra(error, "graph"), repr(error))

    error = import_error_of(lambda: importlib.import_module("vorn_tavrine.orv_router").LoaderRouter)
    check("from vorn_tavrine.orv_router import LoaderRouter names the extra media", is_missing_extra(error, "media"),
          repr(error))

    # Components with a text of their own for a missing library: the same error, the extra the text names.
    def scanner():
        from vorn_tavrine.virus_scanner import ClamAVVirusScanner
        ClamAVVirusScanner("127.0.0.1", 3310)

    def converter():
        from vorn_tavrine.converter import UnoserverDocToDocxConverter
        UnoserverDocToDocxConverter("127.0.0.1", 2003)

    def duration():
        from vorn_tavrine.validator import MediaDurationValidator
        MediaDurationValidator()._get_duration_seconds(object())

    def neo4j_capability():
        from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability
        Neo4jGraphCapability("bolt://127.0.0.1:7687")

    for label, action, extra in [("ClamAVVirusScanner", scanner, "clamav"),
                                 ("UnoserverDocToDocxConverter", converter, "unoserver"),
                                 ("MediaDurationValidator", duration, "audio"),
                                 ("Neo4jGraphCapability", neo4j_capability, "graph")]:
        error = import_error_of(action)
        check(f"{label} raises a ModuleNotFoundError naming the extra {extra}", is_missing_extra(error, extra),
              repr(error))

    from vorn_tavrine.loader.html import HTMLNestedLoader
    from vorn_tavrine.loader.html.exception import HtmlLoadException

    try:
        HTMLNestedLoader().load("<html><body><p>x</p></body></html>")
        error = None
    except HtmlLoadException as raised:
        error = raised
    check("HTMLNestedLoader keeps its HtmlLoadException, the missing extra crawl as its cause",
          error is not None and is_missing_extra(error.__cause__, "crawl"), repr(error))

    print(f"{len(failures)} failure(s)" if failures else "the base install runs the document road")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
