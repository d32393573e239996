"""Images made by the tests: PNG and JPEG through Pillow, a PNG with a
corrupt zTXt chunk, and a small EMF metafile written record by record."""

from __future__ import annotations

import base64
import io
import struct
import zlib

from PIL import Image


def image_bytes(fmt: str = "PNG", size=(8, 8), mode: str = "RGB", color=None, pattern: bool = False) -> bytes:
    image = Image.new(mode, size, color if color is not None else (0 if mode in ("L", "1") else (40, 90, 200)))
    if pattern:
        for x in range(size[0]):
            for y in range(size[1]):
                image.putpixel((x, y), 255 if (x + y) % 2 else 0) if mode in ("L", "1") else image.putpixel(
                    (x, y), (255, 255, 255) if (x + y) % 2 else (0, 0, 0)
                )
    out = io.BytesIO()
    image.save(out, format=fmt)
    return out.getvalue()


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def chunk(kind: bytes, data: bytes, crc: int | None = None) -> bytes:
    if crc is None:
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def png_with_chunk_before_idat(png: bytes, extra: bytes) -> bytes:
    """`png` with `extra` (whole chunks) inserted right after IHDR."""
    ihdr_end = 8 + 12 + struct.unpack(">I", png[8:12])[0]
    return png[:ihdr_end] + extra + png[ihdr_end:]


def corrupt_ztxt_png() -> bytes:
    """A PNG that Pillow cannot identify because its zTXt chunk is corrupt
    (a bad CRC), and that opens once the chunk is gone."""
    return png_with_chunk_before_idat(image_bytes(pattern=True), chunk(b"zTXt", b"Comment\x00\x00garbage", crc=0x12345678))


def unopenable_png_without_ztxt() -> bytes:
    """PNG signature, then an IHDR with a bad CRC: not identifiable, nothing to strip."""
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", b"\x00\x00\x00\x08" * 2 + b"\x08\x02\x00\x00\x00", crc=1) + chunk(b"IEND", b"")


def emf_bytes(width: int = 100, height: int = 60, rgb=(200, 30, 30)) -> bytes:
    """An EMF metafile: header, a solid brush, a filled rectangle, end of file."""

    def record(kind: int, payload: bytes) -> bytes:
        return struct.pack("<II", kind, 8 + len(payload)) + payload

    color = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16)
    body = [
        record(39, struct.pack("<IIII", 1, 0, color, 0)),  # EMR_CREATEBRUSHINDIRECT, handle 1, BS_SOLID
        record(37, struct.pack("<I", 1)),  # EMR_SELECTOBJECT
        record(43, struct.pack("<iiii", 0, 0, width - 1, height - 1)),  # EMR_RECTANGLE
        record(14, struct.pack("<III", 0, 16, 20)),  # EMR_EOF
    ]
    records = 1 + len(body)
    size = 88 + sum(len(r) for r in body)
    header_payload = struct.pack(
        "<iiii iiii IIII HH III ii ii",
        0, 0, width - 1, height - 1,  # bounds, device units
        0, 0, width * 26, height * 26,  # frame, 0.01 mm
        0x464D4520, 0x10000, size, records,
        2, 0,  # handles, reserved
        0, 0, 0,  # description, palette entries
        1024, 768, 320, 240,  # reference device in pixels and millimetres
    )
    return record(1, header_payload) + b"".join(body)


def element(text="", structure="image", media=None, **metadata):
    md = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00", **metadata}
    if media is not None:
        md["media"] = media
    return {"text": text, "structure": structure, "metadata": md}


def media_item(content: str, media_id: str = "m1", media_type: str = "image", content_type: str = "base64"):
    return {"media_id": media_id, "media_type": media_type, "media_content": content, "media_content_type": content_type}
