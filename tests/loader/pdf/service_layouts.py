"""Service answers built from a PDF's own PyMuPDF layout.

The analysis services send positions in their own units: KESTO in pixels of
the page image it analysed (here drawn at `PIXELS_PER_POINT`), Azure in
inches. Building the answers from the PDF lets a test read every element's
box back from the same file.
"""

from __future__ import annotations

import base64
import pymupdf

PIXELS_PER_POINT = 2
POINTS_PER_INCH = 72
PNG_1X1 = base64.b64encode(pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 1, 1), 0).tobytes()).decode()


def _blocks(page):
    """(bbox, text, words) of each text block with words, (bbox, None, None) of each image block."""
    out = []
    for block in page.get_text("dict")["blocks"]:
        if block["type"] == 1:
            out.append((block["bbox"], None, None))
            continue
        lines = [" ".join(span["text"] for span in line["spans"]) for line in block["lines"]]
        words = " ".join(lines).split()
        if words:
            out.append((block["bbox"], " ".join(words), words))
    return out


def _points(bbox, scale):
    x0, y0, x1, y1 = (v * scale for v in bbox)
    return [[x0, y0], [x1, y0], [x1, y1], [x0, y1]]


def kesto_general_answer(path: str) -> dict:
    texts = []
    with pymupdf.open(path) as doc:
        for page in doc:
            for bbox, text, _words in _blocks(page):
                if text is not None:
                    texts.append({"value": text, "page_index": page.number,
                                  "polygon": _points(bbox, PIXELS_PER_POINT), "score": 0.99})
    return {"status": "SUCCESS", "reason": None, "read": {"all_texts": texts, "tables": []}}


def kesto_layout_answer(path: str) -> dict:
    elements = []
    with pymupdf.open(path) as doc:
        for page in doc:
            for bbox, text, words in _blocks(page):
                common = {"page_index": page.number, "polygon": _points(bbox, PIXELS_PER_POINT),
                          "confidence": 0.9, "confidence_text": 0.95}
                if text is None:
                    elements.append({"class_name": "figure", "value": PNG_1X1, **common})
                else:
                    elements.append({"class_name": "text", "value": text, **common,
                                     "words": [{"value": w, "confidence": 0.8} for w in words]})
    return {"status": "SUCCESS", "read": {"elements": elements}}


def _inches(bbox):
    x0, y0, x1, y1 = (v / POINTS_PER_INCH for v in bbox)
    return [x0, y0, x1, y0, x1, y1, x0, y1]


def azure_answer(path: str) -> dict:
    """An analysis result: one paragraph per text block, one figure per image block."""
    content, pages, paragraphs, figures = [], [], [], []
    offset = 0
    with pymupdf.open(path) as doc:
        for page in doc:
            page_words = []
            for bbox, text, words in _blocks(page):
                region = [{"pageNumber": page.number + 1, "polygon": _inches(bbox)}]
                if text is None:
                    figures.append({"boundingRegions": region, "elements": [f"/paragraphs/{len(paragraphs) - 1}"]
                                    if paragraphs else []})
                    continue
                start = offset
                for word in words:
                    page_words.append({"content": word, "span": {"offset": offset, "length": len(word)},
                                       "confidence": 0.875})
                    content.append(word)
                    offset += len(word) + 1
                paragraphs.append({"content": text, "spans": [{"offset": start, "length": offset - 1 - start}],
                                   "boundingRegions": region})
            pages.append({"pageNumber": page.number + 1, "width": page.rect.width / POINTS_PER_INCH,
                          "height": page.rect.height / POINTS_PER_INCH, "unit": "inch", "words": page_words})
    return {"apiVersion": "2024-11-30", "modelId": "prebuilt-layout", "content": " ".join(content),
            "pages": pages, "paragraphs": paragraphs, "tables": [], "figures": figures}
