"""Characters that the PDF parser marks as running header or footer, per corpus PDF and loader.

python bench/header_footer_corpus.py [corpus-folder ...] (default: ../shared/corpus/pdf and ../shared/corpus/regulation)
"""

from __future__ import annotations

import sys
from pathlib import Path

from vorn_tavrine.loader.pdf.pymupdf_loader import PyMuPDFLoader
from vorn_tavrine.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from vorn_tavrine.parser.document.pdf_parser import PDFParser

DEFAULT = [Path("..") / "shared" / "corpus" / name for name in ("pdf", "regulation")]  # from a checkout beside shared/


def marked(elements: list[dict]) -> tuple[int, int, int, int]:
    parsed = PDFParser().parse(elements)
    total = sum(len(e["text"]) for e in parsed)
    header = sum(len(e["text"]) for e in parsed if e["structure"] == "header")
    footer = sum(len(e["text"]) for e in parsed if e["structure"] == "footer")
    lines = sum(1 for e in parsed if e["structure"] in ("header", "footer"))
    return total, header, footer, lines


def main(folders: list[Path]) -> None:
    print(f"{'file':60} {'loader':6} {'chars':>8} {'header':>7} {'footer':>7} {'lines':>6}")
    for folder in folders:
        for pdf in sorted(folder.glob("*.pdf")):
            for name, loader in (("block", PyMuPDFLoader()), ("span", PyMuPDFSpanLoader())):
                try:
                    elements = loader.load(str(pdf))
                except Exception as exc:  # encrypted or broken files of the corpus
                    print(f"{pdf.name[:60]:60} {name:6} {type(exc).__name__}")
                    break
                total, header, footer, lines = marked(elements)
                print(f"{pdf.name[:60]:60} {name:6} {total:8} {header:7} {footer:7} {lines:6}")


if __name__ == "__main__":
    main([Path(p) for p in sys.argv[1:]] or DEFAULT)
