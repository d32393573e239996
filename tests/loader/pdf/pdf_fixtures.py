"""Helpers for drawing PDF fixtures and image bytes."""

from __future__ import annotations

import io
from pathlib import Path

import pymupdf
from PIL import Image

URL = "https://example.com/a"


def png_bytes(size=(40, 20), color=(255, 0, 0), mode="RGB") -> bytes:
    buffer = io.BytesIO()
    Image.new(mode, size, color).save(buffer, "PNG")
    return buffer.getvalue()


def jpeg_bytes(size=(30, 30)) -> bytes:
    buffer = io.BytesIO()
    Image.new("RGB", size, (0, 128, 255)).save(buffer, "JPEG")
    return buffer.getvalue()


def save(doc: pymupdf.Document, path: Path) -> str:
    doc.save(str(path))
    doc.close()
    return str(path)
