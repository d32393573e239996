"""Page renderings and embedded images sized by the file: checked before any pixel is made."""

from __future__ import annotations

import base64
import io
import logging

import pymupdf
import pytest
from capped import assert_survives, run_capped
from corpus import corpus_files
from pdf_fixtures import save
from PIL import Image

from vorn_tavrine.loader.pdf import PDFPageLoader, PyMuPDFLoader, PyMuPDFSpanLoader
from vorn_tavrine.loader.pdf import pymupdf_utils

LOGGER = "vorn_tavrine.loader.pdf.pymupdf_utils"
CORPUS_PDFS = [p for p in corpus_files("pdf", "*.pdf") + corpus_files("regulation", "*.pdf")
               if p.name != "password-example.pdf"]


def page_image(element):
    return Image.open(io.BytesIO(base64.b64decode(element["metadata"]["media"][0]["media_content"])))


@pytest.fixture
def blank_pdf(tmp_path):
    doc = pymupdf.open()
    doc.new_page(width=595, height=842)
    return save(doc, tmp_path / "blank.pdf")


@pytest.mark.parametrize("load", [
    lambda path: PyMuPDFLoader().load(path)[0],
    lambda path: PyMuPDFSpanLoader().load(path)[0],
    lambda path: PDFPageLoader().load(path)[0],
], ids=["block loader", "span loader", "page loader"])
def test_page_rendering_is_lowered_to_the_pixel_limit(blank_pdf, load, monkeypatch, caplog):
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 200_000)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        element = load(blank_pdf)
    width, height = page_image(element).size
    assert width * height <= 200_000
    assert abs(width / height - 595 / 842) < 0.01  # the same page, at a lower resolution
    assert element["metadata"]["coordinates"] == [0, 595, 842, 0]  # the layout size is the page's
    [record] = [r for r in caplog.records if r.name == LOGGER]
    assert record.levelno == logging.WARNING
    assert record.getMessage().startswith("Page 1 of 595 x 842 points at 150 dpi would need")


def test_page_rendering_within_the_limit_is_untouched(blank_pdf, caplog):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        element = PyMuPDFLoader().load(blank_pdf)[0]
    assert page_image(element).size == (1240, 1755)
    assert not [r for r in caplog.records if r.name == LOGGER]
    page = pymupdf.open(blank_pdf)[0]
    assert Image.open(io.BytesIO(base64.b64decode(pymupdf_utils.convert_page_to_image_base64(page, 72)))).size == (
        595, 842)


# The child's own high-water mark: ru_maxrss would carry the parent's size over fork and exec.
PEAK = ("print(next(int(line.split()[1]) // 1024 for line in open('/proc/self/status') "
        "if line.startswith('VmHWM:')))")


def test_huge_empty_page_renders_within_the_pixel_limit(tmp_path):
    result = run_capped(f"""
        import base64, io, pymupdf
        from PIL import Image
        from vorn_tavrine.loader.pdf import PyMuPDFLoader
        doc = pymupdf.open(); doc.new_page(width=8000, height=8000); doc.save({str(tmp_path / 'huge.pdf')!r})
        [element] = PyMuPDFLoader().load({str(tmp_path / 'huge.pdf')!r})
        w, h = Image.open(io.BytesIO(base64.b64decode(element["metadata"]["media"][0]["media_content"]))).size
        assert w * h <= Image.MAX_IMAGE_PIXELS, (w, h)
        {PEAK}
    """, timeout=60)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    assert int(result.stdout.split()[-1]) < 1200  # MiB; the full 150 dpi pixmap alone needs more


def test_embedded_image_declaring_a_huge_size_is_refused_before_decoding(tmp_path):
    result = run_capped(f"""
        import zlib, pymupdf
        from PIL import Image
        from vorn_tavrine.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader
        side = 30_000
        packer = zlib.compressobj(1)
        row = bytes(side)
        data = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
        doc = pymupdf.open(); page = doc.new_page()
        page.insert_text((72, 72), "Text beside the image")
        page.insert_image(pymupdf.Rect(10, 100, 200, 300), stream=pymupdf.Pixmap(
            pymupdf.csGRAY, pymupdf.IRect(0, 0, 2, 2), False).tobytes("png"))
        big = doc.get_new_xref()
        doc.update_object(big, f"<< /Type /XObject /Subtype /Image /Width {{side}} /Height {{side}} "
                               f"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>")
        doc.update_stream(big, data, compress=False)
        doc.xref_copy(big, page.get_images(full=True)[0][0])
        doc.save({str(tmp_path / 'bomb.pdf')!r})
        for loader in (PyMuPDFLoader(), PyMuPDFSpanLoader()):
            try:
                loader.load({str(tmp_path / 'bomb.pdf')!r})
            except Image.DecompressionBombError as exc:
                assert "30000 x 30000 pixels on page 1" in str(exc), exc
            else:
                raise AssertionError("loaded")
        {PEAK}
    """, timeout=60)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    assert int(result.stdout.split()[-1]) < 1000  # MiB; decoding the image needs about 1,800


@pytest.mark.skipif(not CORPUS_PDFS, reason="shared PDF corpus not present")
def test_images_are_listed_on_exactly_the_pages_whose_listing_has_them(monkeypatch, tmp_path):
    # The loaders ask the library for a page's image listing only when its text page holds a
    # block other than text: the pages asked must be the pages whose own listing is not empty.
    drawn = pymupdf.open()
    drawn.new_page().insert_text((72, 72), "Text alone")
    with_image = drawn.new_page()
    with_image.insert_image(pymupdf.Rect(10, 100, 200, 300), stream=pymupdf.Pixmap(
        pymupdf.csRGB, pymupdf.IRect(0, 0, 4, 4), False).tobytes("png"))
    drawn.new_page()
    paths = [save(drawn, tmp_path / "drawn.pdf"), *map(str, CORPUS_PDFS)]
    original = pymupdf.TextPage.extractIMGINFO
    asked = []
    monkeypatch.setattr(pymupdf.TextPage, "extractIMGINFO",
                        lambda self, *a, **k: asked.append(self.parent.number) or original(self, *a, **k))
    for path in paths:
        with pymupdf.open(path) as doc:
            listed = [p.number for p in doc if original(p.get_textpage(flags=pymupdf.TEXTFLAGS_DICT))]
        asked.clear()
        PyMuPDFLoader(fallback_to_image=False).load(path)  # the span loader reads its pages alike
        assert asked == listed, path
