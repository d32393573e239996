"""The stream limit of the pdfminer-based loaders: a stream that decodes past MAX_PDF_STREAM_SIZE is refused
before pdfminer decodes it whole, wherever the page draws on it; what the check measures is what pdfminer
decodes."""

from __future__ import annotations

import base64
import zlib

import pytest
from capped import GIB, assert_survives, run_capped

from vorn_tavrine.loader import loader_utils
from vorn_tavrine.loader.pdf import PDFMinerLoader, PDFMinerWordLoader, PDFPlumberLoader, TextInjectPDFPlumberLoader

LOADERS = ["PDFMinerLoader", "PDFMinerWordLoader", "PDFPlumberLoader", "TextInjectPDFPlumberLoader"]


def pdf(contents: bytes, filters: str = "/FlateDecode", form: bytes | None = None, form_filters: str = "") -> bytes:
    """One page drawing `contents` (already encoded with `filters`); with `form`, the page also draws a form
    XObject whose stream is `form` (encoded with `form_filters`)."""
    resources = b"<< /XObject << /X1 5 0 R >> >>" if form is not None else b"<< >>"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources + b" /Contents 4 0 R >>",
        b"<< /Length %d /Filter [%s] >>\nstream\n" % (len(contents), filters.encode()) + contents + b"\nendstream",
    ]
    if form is not None:
        objects.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Length %d /Filter [%s] >>\nstream\n"
                       % (len(form), form_filters.encode()) + form + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def deflated(size: int) -> bytes:
    """`size` bytes of content (blank operators) deflated, a mebibyte at a time."""
    packer = zlib.compressobj(1)
    step = b" " * (1 << 20)
    parts = [packer.compress(step) for _ in range(size >> 20)]
    return b"".join(parts) + packer.compress(b" " * (size % (1 << 20))) + packer.flush()


def lzw(data: bytes) -> bytes:
    """LZW as PDF readers decode it (codes of 9 to 12 bits, early change): a clear code, the data, an end
    code."""
    table = {bytes([i]): i for i in range(256)}
    codes, current = [256], b""
    for byte in data:
        grown = current + bytes([byte])
        if grown in table:
            current = grown
            continue
        codes.append(table[current])
        table[grown] = len(table) + 2
        current = bytes([byte])
    codes += [table[current], 257]
    bits, width, size, first = [], 9, 258, True
    for code in codes:  # the widths as the reader's table grows: one entry for each code after the first
        bits.append(format(code, f"0{width}b"))
        if code == 256:
            width, size, first = 9, 258, True
        elif code != 257:
            if not first:
                size += 1
                width = {511: 10, 1023: 11, 2047: 12}.get(size, width)
            first = False
    text = "".join(bits)
    text += "0" * (-len(text) % 8)
    return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))


def run_length(data: bytes) -> bytes:
    out = bytearray()
    at = 0
    while at < len(data):
        run = 1
        while at + run < len(data) and run < 128 and data[at + run] == data[at]:
            run += 1
        if run > 1:
            out += bytes([257 - run, data[at]])
        else:
            out += bytes([0, data[at]])
        at += run
    return bytes(out + b"\x80")


@pytest.mark.parametrize("loader", LOADERS)
@pytest.mark.parametrize("where", ["contents", "form", "twice deflated"])
def test_a_stream_past_the_limit_is_refused_before_it_is_decoded(tmp_path, loader, where):
    """256 MiB in a content stream (or a form XObject's, or deflated twice) under a limit of 8 MiB: refused
    with a clear error, and the load never holds much more than the limit."""
    bomb = deflated(256 << 20)
    if where == "contents":
        data = pdf(bomb)
    elif where == "form":
        data = pdf(zlib.compress(b"q /X1 Do Q"), form=bomb, form_filters="/FlateDecode")
    else:
        data = pdf(zlib.compress(bomb), filters="/FlateDecode /FlateDecode")
    path = tmp_path / "bomb.pdf"
    path.write_bytes(data)
    result = run_capped(f"""
        import resource
        from vorn_tavrine.loader import loader_utils
        from vorn_tavrine.loader.pdf import {loader}
        loader_utils.MAX_PDF_STREAM_SIZE = 8 << 20
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            {loader}().load({str(path)!r})
        except ValueError as error:
            print(error)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) >> 10)
    """, timeout=120, memory=GIB)
    assert_survives(result)
    message, grown_mib = result.stdout.splitlines()
    number = 5 if where == "form" else 4
    assert message == (f"The PDF file {str(path)!r} holds a stream (object {number}) that decodes to more than "
                       "8388608 bytes (loader_utils.MAX_PDF_STREAM_SIZE)."), result.stderr[-2000:]
    assert int(grown_mib) < 100


CONTENT = b"q 1 0 0 1 0 0 cm Q\n" * 300 + b"0 0 m 10 10 l S\n" * 200


@pytest.mark.parametrize(("filters", "encoded"), [
    ("/FlateDecode", zlib.compress(CONTENT)),
    ("/Fl", zlib.compress(CONTENT)),
    ("/LZWDecode", lzw(CONTENT)),
    ("/RunLengthDecode", run_length(CONTENT)),
    ("/ASCIIHexDecode /FlateDecode", zlib.compress(CONTENT).hex().encode() + b">"),
    ("/ASCII85Decode /LZWDecode", base64.a85encode(lzw(CONTENT)) + b"~>"),
    ("/RunLengthDecode /FlateDecode", run_length(zlib.compress(CONTENT))),
    ("/FlateDecode", zlib.compress(CONTENT)[:-20]),  # corrupt: pdfminer keeps what inflates
    ("", CONTENT),
])
def test_the_measured_size_is_what_pdfminer_decodes(tmp_path, filters, encoded):
    """Differential: with the limit at the size pdfminer decodes the stream to the file loads, one byte
    less and it is refused."""
    from pdfminer.pdfdocument import PDFDocument
    from pdfminer.pdfparser import PDFParser

    path = tmp_path / "page.pdf"
    path.write_bytes(pdf(encoded, filters=filters))
    with open(path, "rb") as file:
        decoded = len(PDFDocument(PDFParser(file)).getobj(4).get_data())
    assert decoded > 1000
    original = loader_utils.MAX_PDF_STREAM_SIZE
    try:
        for loader in (PDFMinerLoader(), PDFPlumberLoader()):
            loader_utils.MAX_PDF_STREAM_SIZE = decoded
            loader.load(str(path))
            loader_utils.MAX_PDF_STREAM_SIZE = decoded - 1
            with pytest.raises(ValueError, match=rf"decodes to more than {decoded - 1} bytes"):
                loader.load(str(path))
    finally:
        loader_utils.MAX_PDF_STREAM_SIZE = original


def test_the_default_limit_and_ordinary_files(tmp_path):
    assert loader_utils.MAX_PDF_STREAM_SIZE == 128 << 20
    path = tmp_path / "page.pdf"
    path.write_bytes(pdf(zlib.compress(CONTENT)))
    for loader in (PDFMinerLoader(), PDFMinerWordLoader(), PDFPlumberLoader(), TextInjectPDFPlumberLoader()):
        assert loader.load(str(path)) == []
