from __future__ import annotations

import base64
import binascii
import io
import logging
import os
import shutil
import tempfile

import pytest
from PIL import Image

import vorn_tavrine.parser.image.image_mime_normalization_parser as module
from media_fixtures import b64, element, emf_bytes, image_bytes, media_item
from vorn_tavrine.parser.image import ImageMIMENormalizationParser

LOGGER = "ImageMIMENormalizationParser"
# What this libmagic reports: it names EMF files but gives them no MIME type.
EMF_MIME = "application/octet-stream"
BINARY_MIME = "application/octet-stream"
BINARY = bytes([7, 200, 3, 0, 150, 9, 0, 255]) * 8

# CI installs Inkscape (scripts/setup.sh) and must run these; elsewhere they wait for it.
needs_inkscape = pytest.mark.skipif(
    shutil.which("inkscape") is None and not os.environ.get("CI"), reason="Inkscape is installed by scripts/setup.sh"
)


def normalize(parser, *contents):
    items = [media_item(content, f"m{i}") for i, content in enumerate(contents)]
    (result,) = parser.parse([element(media=items)], ignored_option=1)
    return [item["media_content"] for item in result["metadata"]["media"]]


def lines(caplog, level=logging.INFO):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER and r.levelno >= level]


def decoded_format(content: str) -> str:
    return Image.open(io.BytesIO(base64.b64decode(content))).format


@pytest.fixture(autouse=True)
def all_log_lines(caplog):
    caplog.set_level(logging.DEBUG)


@pytest.fixture
def clean_tmp(tmp_path, monkeypatch):
    """The temporary folder of the run, to check that nothing is left in it."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    yield folder
    assert list(folder.iterdir()) == []


def test_construction():
    parser = ImageMIMENormalizationParser()
    assert list(vars(parser)) == ["target_mime_type", "target_format", "supported_mime_types", "logger"]
    assert (parser.target_mime_type, parser.target_format, parser.supported_mime_types) == (
        "image/png",
        "PNG",
        {"image/png"},
    )
    given = {"image/webp"}
    jpeg = ImageMIMENormalizationParser("image/jpeg", given)
    assert jpeg.target_format == "JPEG" and jpeg.supported_mime_types == {"image/webp", "image/jpeg"}
    assert given == {"image/webp"}
    assert module.SUPPORTED_TARGET_MIME_TYPES == {"image/png", "image/jpeg"}
    for bad in ("image/PNG", "image/gif"):
        with pytest.raises(ValueError) as info:
            ImageMIMENormalizationParser(bad)
        message = str(info.value)
        assert message.startswith(f"target_mime_type '{bad}' is not supported. Supported target MIME types are: {{")
        assert "'image/png'" in message and "'image/jpeg'" in message


def test_default_target_converts_jpeg_and_keeps_png_text(caplog):
    png = "data:image/png;base64," + b64(image_bytes("PNG"))
    jpeg = "data:image/jpeg;base64," + b64(image_bytes("JPEG"))
    out_png, out_jpeg = normalize(ImageMIMENormalizationParser(), png, jpeg)
    assert out_png == png
    assert "," not in out_jpeg and decoded_format(out_jpeg) == "PNG"
    assert lines(caplog, logging.WARNING) == []


def test_supported_types_are_left_alone_and_others_become_target():
    parser = ImageMIMENormalizationParser(supported_mime_types={"image/jpeg"})
    png, jpeg, webp = (b64(image_bytes(fmt)) for fmt in ("PNG", "JPEG", "WEBP"))
    out = normalize(parser, png, jpeg, webp)
    assert out[:2] == [png, jpeg] and decoded_format(out[2]) == "PNG"


def test_jpeg_target_flattens_rgba_onto_white():
    rgba = b64(image_bytes("PNG", size=(4, 4), mode="RGBA", color=(255, 0, 0, 0)))
    (out,) = normalize(ImageMIMENormalizationParser("image/jpeg"), rgba)
    image = Image.open(io.BytesIO(base64.b64decode(out)))
    assert image.format == "JPEG" and image.mode == "RGB"
    assert all(channel > 245 for channel in image.getpixel((1, 1)))


def test_unconvertible_image_keeps_bytes_as_plain_base64(caplog):
    # Grey with alpha cannot be written as JPEG.
    la = image_bytes("PNG", mode="LA", color=(10, 128))
    (out,) = normalize(ImageMIMENormalizationParser("image/jpeg"), "data:image/png;base64," + b64(la))
    assert out == b64(la)
    info, warning = lines(caplog)
    assert info[0] == "INFO" and info[1].startswith("Failed to convert image to JPEG using PIL: ")
    assert warning == ("WARNING", "Failed to normalize image with id m0")


def test_other_items_are_not_read():
    items = [media_item("not base64 !", content_type="url"), media_item("%%%", media_type="audio")]
    (result,) = ImageMIMENormalizationParser().parse([element(media=items), element("t", "paragraph")][:1])
    assert result["metadata"]["media"] == items
    assert ImageMIMENormalizationParser().parse([element("t", "paragraph")])[0]["metadata"]["media"] == []
    assert ImageMIMENormalizationParser().parse([]) == []


@pytest.mark.parametrize(
    ("content", "error"),
    [("abc", binascii.Error), ("x,abc", binascii.Error)],
)
def test_bad_base64_fails_the_call(content, error):
    with pytest.raises(error):
        normalize(ImageMIMENormalizationParser(), content)


def test_libmagic_names_for_emf_and_binary_data():
    import magic

    assert magic.from_buffer(emf_bytes(), mime=True) == EMF_MIME
    assert magic.from_buffer(BINARY, mime=True) == BINARY_MIME


@needs_inkscape
@pytest.mark.parametrize("target", ["image/png", "image/jpeg"])
def test_emf_is_rendered_by_inkscape(caplog, clean_tmp, target):
    caplog.set_level(logging.DEBUG)
    (out,) = normalize(ImageMIMENormalizationParser(target), "data:image/emf;base64," + b64(emf_bytes()))
    image = Image.open(io.BytesIO(base64.b64decode(out)))
    assert image.format == target.split("/")[1].upper()
    assert image.size[0] >= 50
    red, green, blue = image.convert("RGB").getpixel((image.size[0] // 2, image.size[1] // 2))
    assert red > 150 and green < 100 and blue < 100
    messages = [m for _, m in lines(caplog, logging.DEBUG)]
    assert f"Image with id m0 has mime type {EMF_MIME}" in messages
    assert "Trying to convert EMF to PNG using Inkscape" in messages
    assert not any(level == "WARNING" for level, _ in lines(caplog))


def _fake_inkscape(folder, body: str) -> None:
    script = folder / "inkscape"
    script.write_text("#!/bin/sh\n" + body + "\n")
    script.chmod(0o755)


def test_inkscape_not_on_path(caplog, clean_tmp, tmp_path, monkeypatch):
    empty = tmp_path / "bin"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    data = emf_bytes()
    (out,) = normalize(ImageMIMENormalizationParser(), b64(data))
    assert out == b64(data)
    info_pil, info_inkscape, warning = lines(caplog)
    assert info_pil[1].startswith("Failed to convert image to PNG using PIL: ")
    assert info_inkscape[1].startswith("Failed to convert EMF to PNG using Inkscape: ")
    assert warning == ("WARNING", "Failed to normalize image with id m0")


@pytest.mark.parametrize(
    "body",
    [
        "echo broken >&2; exit 3",  # fails
        'exit 0',  # succeeds without writing the output
        'touch "$4"; exec sleep 30',  # hangs past the limit, its output written
    ],
    ids=["exit-status", "no-output", "hang"],
)
def test_failing_inkscape_keeps_the_bytes(caplog, clean_tmp, tmp_path, monkeypatch, body):
    folder = tmp_path / "bin"
    folder.mkdir()
    _fake_inkscape(folder, body)
    monkeypatch.setenv("PATH", f"{folder}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setattr(module, "INKSCAPE_TIMEOUT_SECONDS", 1)
    data = emf_bytes()
    (out,) = normalize(ImageMIMENormalizationParser(), b64(data))
    assert out == b64(data)
    assert lines(caplog)[-1] == ("WARNING", "Failed to normalize image with id m0")
    assert lines(caplog)[-2][1].startswith("Failed to convert EMF to PNG using Inkscape: ")


def test_inkscape_gets_the_documented_command(tmp_path, monkeypatch, clean_tmp):
    folder = tmp_path / "bin"
    folder.mkdir()
    record = tmp_path / "args"
    png = image_bytes("PNG", pattern=True)
    (tmp_path / "answer.png").write_bytes(png)
    _fake_inkscape(folder, f'printf "%s\\n" "$@" > "{record}"; cp "{tmp_path / "answer.png"}" "$4"')
    monkeypatch.setenv("PATH", str(folder) + os.pathsep + os.environ["PATH"])
    parser = ImageMIMENormalizationParser()
    assert parser._safely_convert_emf_image_to_png_with_inkscape(emf_bytes()) == png
    args = record.read_text().splitlines()
    assert args[1:] == ["--export-type=png", "--export-filename", args[3]]
    assert os.path.basename(args[0]) == "input.emf" and os.path.basename(args[3]) == "output.png"
    assert os.path.dirname(args[0]) == os.path.dirname(args[3])


def test_binary_content_goes_to_pil_then_inkscape(monkeypatch):
    parser = ImageMIMENormalizationParser()
    calls = []
    monkeypatch.setattr(parser, "_safely_convert_image_with_pil", lambda data: calls.append("pil") or data)
    monkeypatch.setattr(
        parser, "_safely_convert_emf_image_to_png_with_inkscape", lambda data: calls.append("inkscape") or b"png"
    )
    data = BINARY
    assert normalize(parser, b64(data)) == [b64(b"png")]
    assert calls == ["pil", "inkscape"]


def test_declared_decompression_bomb_is_refused_and_kept(caplog):
    import zlib

    data = bytearray(image_bytes("PNG", size=(1, 1)))
    data[16:24] = (30000).to_bytes(4, "big") * 2
    data[29:33] = zlib.crc32(bytes(data[12:29])).to_bytes(4, "big")
    (out,) = normalize(ImageMIMENormalizationParser("image/jpeg"), "data:;base64," + b64(bytes(data)))
    assert out == b64(bytes(data))
    assert "decompression bomb" in lines(caplog)[0][1]
    assert lines(caplog)[-1] == ("WARNING", "Failed to normalize image with id m0")


@needs_inkscape
def test_content_real_inkscape_cannot_read_keeps_its_bytes(caplog, clean_tmp):
    # Inkscape reports success for a file it cannot open, but writes nothing.
    (out,) = normalize(ImageMIMENormalizationParser(), "data:image/emf;base64," + b64(BINARY))
    assert out == b64(BINARY)
    assert lines(caplog)[-2][1].startswith("Failed to convert EMF to PNG using Inkscape: ")
    assert lines(caplog)[-1] == ("WARNING", "Failed to normalize image with id m0")


def _linking_svg(tmp_path) -> bytes:
    """An SVG that libmagic cannot name (a comment of DEL characters first) whose image is a local file."""
    private = tmp_path / "private.png"
    private.write_bytes(image_bytes("PNG", size=(40, 40), color=(0, 200, 0)))
    return (b"<!--\x7f\x7f\x7f-->\n<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
            b" width='40' height='40'><image width='40' height='40' xlink:href='file://" + str(private).encode() +
            b"'/><image width='40' height='40' xlink:href='private.png'/></svg>")


def test_only_emf_bytes_reach_inkscape(caplog, clean_tmp, tmp_path, monkeypatch):
    folder = tmp_path / "bin"
    folder.mkdir()
    runs = tmp_path / "runs"
    png = image_bytes("PNG", pattern=True)
    (tmp_path / "answer.png").write_bytes(png)
    _fake_inkscape(folder, f'echo run >> "{runs}"; cp "{tmp_path / "answer.png"}" "$4"')
    monkeypatch.setenv("PATH", str(folder) + os.pathsep + os.environ["PATH"])
    svg = _linking_svg(tmp_path)
    truncated = emf_bytes()[:80]
    import magic

    assert magic.from_buffer(svg, mime=True) == BINARY_MIME
    assert normalize(ImageMIMENormalizationParser(), b64(svg), b64(BINARY), b64(truncated)) == \
        [b64(svg), b64(BINARY), b64(truncated)]
    assert not runs.exists()
    refused = [m for level, m in lines(caplog) if m.startswith("Failed to convert EMF to PNG using Inkscape: ")]
    assert len(refused) == 3 and all("not an EMF image" in m for m in refused)
    assert normalize(ImageMIMENormalizationParser(), b64(emf_bytes())) == [b64(png)]
    assert runs.read_text() == "run\n"


@needs_inkscape
def test_an_svg_never_renders_local_files(clean_tmp, tmp_path):
    svg = _linking_svg(tmp_path)
    assert normalize(ImageMIMENormalizationParser(), "data:;base64," + b64(svg)) == [b64(svg)]
