"""Rotated pages: every box, link area and page size of a page in the space of the page as shown."""

from __future__ import annotations

import base64
import io

import pymupdf
import pytest
from corpus import CORPUS as SHARED, needs
from pdf_fixtures import URL, png_bytes, save
from PIL import Image

from vorn_tavrine.loader.pdf import PDFPageLoader, PyMuPDFLoader, PyMuPDFSpanLoader

CORPUS = SHARED / "pdf"
ROTATED = CORPUS / "nics-background-checks-2015-11-rotated.pdf"
LOADERS = [PyMuPDFLoader, PyMuPDFSpanLoader]


def rotated_pdf(tmp_path, rotation):
    """A 600 x 400 page: a linked line of text, a red image, then turned by `rotation`."""
    doc = pymupdf.open()
    page = doc.new_page(width=600, height=400)
    page.insert_text((50, 60), "Hello world", fontsize=12)
    page.insert_link({"kind": pymupdf.LINK_URI, "from": pymupdf.Rect(45, 45, 150, 65), "uri": URL})
    page.insert_image(pymupdf.Rect(300, 100, 400, 150), stream=png_bytes(size=(20, 10)))
    page.set_rotation(rotation)
    return save(doc, tmp_path / f"rotated-{rotation}.pdf")


def decoded(element):
    return Image.open(io.BytesIO(base64.b64decode(element["metadata"]["media"][0]["media_content"]))).convert("RGB")


def centre(coordinates):
    left, right, bottom, top = coordinates
    return (left + right) // 2, (top + bottom) // 2


@pytest.mark.parametrize("rotation", [0, 90, 180, 270])
@pytest.mark.parametrize("loader_cls", LOADERS)
def test_boxes_links_and_sizes_share_the_shown_page(tmp_path, rotation, loader_cls):
    path = rotated_pdf(tmp_path, rotation)
    text, image = loader_cls().load(path)
    shown = (400, 600) if rotation in (90, 270) else (600, 400)
    for e in (text, image):
        assert (e["metadata"]["layout_width"], e["metadata"]["layout_height"]) == shown
        left, right, bottom, top = e["metadata"]["coordinates"]
        assert 0 <= left <= right <= shown[0] and 0 <= top <= bottom <= shown[1]
    page = pymupdf.open(path)[0]
    expected = pymupdf.Rect(300, 100, 400, 150) * page.rotation_matrix
    assert image["metadata"]["coordinates"] == [round(expected.x0), round(expected.x1), round(expected.y1),
                                                round(expected.y0)]
    # The link area is the page's as shown: it meets the text again.
    assert text["text"] == f"[Hello world]({URL})" and text["metadata"]["links"] == [URL]
    # The image is turned with its page, and the page rendering shows it where its box says.
    redrawn = decoded(image)
    assert (redrawn.width > redrawn.height) == (rotation in (0, 180))
    [page_element] = PDFPageLoader(dpi=72).load(path)
    rendering = decoded(page_element)
    assert rendering.size == shown
    assert rendering.getpixel(centre(image["metadata"]["coordinates"])) == (255, 0, 0)


@needs(ROTATED)
@pytest.mark.parametrize("loader_cls", LOADERS)
def test_corpus_rotated_file_keeps_every_box_on_its_page(loader_cls):
    elements = loader_cls().load(str(ROTATED))
    assert elements
    for e in elements:
        m = e["metadata"]
        left, right, bottom, top = m["coordinates"]
        assert (m["layout_width"], m["layout_height"]) == (612, 1008)
        assert -1 <= left <= right <= m["layout_width"] + 1 and -1 <= top <= bottom <= m["layout_height"] + 1
