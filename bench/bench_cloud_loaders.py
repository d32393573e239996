"""Cloud analysis loaders: python bench/bench_cloud_loaders.py [pages] [repeats].

The Azure AI Document Intelligence loader and the KESTO Vision OCR layout
loader on a generated PDF, each given an answer built from the file's own
PyMuPDF layout (a paragraph or text element per block, a table every tenth
page, a figure on every page), beside PyMuPDF's `page.get_text("dict")` over
the same pages as the floor. The loaders' own time (geometry, confidences,
tables, figure crops, merges) is timed on the answer given as `raw_output`;
the same load through a loopback service that answers at once shows the
client's share.
"""

from __future__ import annotations

import base64
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pymupdf

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_bench_pdf import bench_pdf, floor  # noqa: E402
from timing import best_of  # noqa: E402

from vorn_tavrine.loader.pdf import (  # noqa: E402
    AzureAIDocumentIntelligenceLoader,
    KESTOVisionOCRLayoutLoader,
    KESTOVisionOCRRawLoader,
)

PNG = base64.b64encode(pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 1, 1), 0).tobytes()).decode()


def answers(path: str) -> tuple[dict, dict]:
    offset, words, paragraphs, tables, figures, elements = 0, [], [], [], [], []
    pages = []
    with pymupdf.open(path) as doc:
        for page in doc:
            page_words = []
            for block in page.get_text("dict")["blocks"]:
                if block["type"] != 0:
                    continue
                text = " ".join(s["text"] for line in block["lines"] for s in line["spans"]).strip()
                if not text:
                    continue
                x0, y0, x1, y1 = block["bbox"]
                inches = [v / 72 for v in (x0, y0, x1, y0, x1, y1, x0, y1)]
                start = offset
                for word in text.split():
                    page_words.append({"span": {"offset": offset, "length": len(word)}, "confidence": 0.9})
                    offset += len(word) + 1
                paragraphs.append({"content": text, "spans": [{"offset": start, "length": offset - start - 1}],
                                   "boundingRegions": [{"pageNumber": page.number + 1, "polygon": inches}]})
                elements.append({"class_name": "text", "page_index": page.number, "value": text,
                                 "polygon": [[x0 * 2, y0 * 2], [x1 * 2, y0 * 2], [x1 * 2, y1 * 2], [x0 * 2, y1 * 2]],
                                 "confidence": 0.9, "words": [{"confidence": 0.9}] * len(text.split())})
            pages.append({"pageNumber": page.number + 1, "words": page_words})
            region = [{"pageNumber": page.number + 1, "polygon": [1, 1, 3, 1, 3, 2, 1, 2]}]
            figures.append({"boundingRegions": region, "elements": [f"/paragraphs/{len(paragraphs) - 1}"]})
            elements.append({"class_name": "figure", "page_index": page.number, "value": PNG,
                             "polygon": [[144, 144], [432, 288]], "confidence": 0.8})
            if page.number % 10 == 0:
                cells = [{"rowIndex": r, "columnIndex": c, "content": f"{r}.{c}", "spans": []}
                         for r in range(6) for c in range(4)]
                tables.append({"rowCount": 6, "columnCount": 4, "cells": cells,
                               "boundingRegions": [{"pageNumber": page.number + 1,
                                                    "polygon": [1, 4, 7, 4, 7, 6, 1, 6]}]})
                elements.append({"class_name": "table", "page_index": page.number, "polygon": [[144, 576], [1008, 864]],
                                 "confidence": 0.9, "tables": [{"status": "SUCCESS", "read": {"table": {
                                     "row_count": 6, "column_count": 4, "cells": [
                                         {"row_index": r, "column_index": c, "row_span": 1, "column_span": 1,
                                          "value": f"{r}.{c}", "confidence_text": 0.9}
                                         for r in range(6) for c in range(4)]}}}]})
    azure = {"pages": pages, "paragraphs": paragraphs, "tables": tables, "figures": figures}
    return azure, {"status": "SUCCESS", "read": {"elements": elements}}


def serve(body: bytes) -> ThreadingHTTPServer:
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    source = str(bench_pdf(pages))
    azure, kesto = answers(source)
    base, _ = best_of(repeats, lambda: floor(source))
    print(f"{Path(source).name}: {pages} pages, {len(azure['paragraphs'])} paragraphs")
    label = 'PyMuPDF get_text("dict")'
    print(f"  {label:<44} {base * 1e3:8.1f} ms  {base / pages * 1e3:6.2f} ms/page")
    rows = []
    azure_loader = AzureAIDocumentIntelligenceLoader()
    rows.append(("Azure loader (own work, raw_output)",
                 best_of(repeats, lambda: azure_loader.load(source, raw_output=azure))))
    layout = KESTOVisionOCRLayoutLoader(None)
    rows.append(("KESTO layout loader (own work, raw_output)",
                 best_of(repeats, lambda: layout.load(source, raw_output=kesto))))
    server = serve(json.dumps(kesto).encode())
    raw = KESTOVisionOCRRawLoader("u", "p", "k", endpoint=f"http://127.0.0.1:{server.server_port}/ocr")
    through = KESTOVisionOCRLayoutLoader(raw)
    rows.append(("KESTO layout loader (loopback service)", best_of(repeats, lambda: through.load(source))))
    server.shutdown()
    for name, (seconds, elements) in rows:
        print(f"  {name:<44} {seconds * 1e3:8.1f} ms  {seconds / pages * 1e3:6.2f} ms/page"
              f"  {seconds / base:5.2f}x floor  ({len(elements)} elements)")


if __name__ == "__main__":
    main()
