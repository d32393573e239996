"""The image loader: single- and multi-frame images as image elements with
embedded media, the MIME probe, and files that are damaged, huge or no images."""

from __future__ import annotations

import base64
import io
import logging
import os
import struct
import threading
import zlib
from unittest import mock

import pytest
from PIL import Image, UnidentifiedImageError

import vorn_tavrine.loader.image as image_package
from vorn_tavrine.loader.image import image_loader
from vorn_tavrine.loader.image.image_loader import ImageLoader


def encode(fmt: str, size=(6, 4), color=(200, 30, 90), mode="RGB", **options) -> bytes:
    buf = io.BytesIO()
    Image.new(mode, size, color).save(buf, fmt, **options)
    return buf.getvalue()


def encode_frames(fmt: str, sizes_colors, **options) -> bytes:
    frames = [Image.new("RGB", size, color) for size, color in sizes_colors]
    buf = io.BytesIO()
    frames[0].save(buf, fmt, save_all=True, append_images=frames[1:], **options)
    return buf.getvalue()


def write(tmp_path, name: str, data: bytes) -> str:
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def content_of(element) -> bytes:
    [media] = element["metadata"]["media"]
    return base64.b64decode(media["media_content"], validate=True)


def png_chunk(kind: bytes, data: bytes = b"", crc: int | None = None) -> bytes:
    value = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", value)


def dcx(*pages: bytes) -> bytes:
    """A DCX file (a read-only multi-page format): a header, page offsets, PCX pages."""
    offsets, at = [], 4 + 4 * (len(pages) + 1)
    for page in pages:
        offsets.append(at)
        at += len(page)
    return struct.pack("<I", 987654321) + struct.pack(f"<{len(pages) + 1}I", *offsets, 0) + b"".join(pages)


def big_canvas_gif(width: int, height: int, frames: int) -> bytes:
    """A GIF of `frames` one-pixel frames on a large canvas: a few bytes per
    frame, a whole canvas of pixels for each once decoded."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF0, 0, 0) + b"\x00\x00\x00\xff\xff\xff")
    for n in range(frames):
        out += b"\x21\xf9\x04\x00\x01\x00\x00\x00"  # graphic control: 10 ms
        out += b"\x2c" + struct.pack("<HHHHB", n % width, 0, 1, 1, 0)
        out += b"\x02\x02\x44\x01\x00"  # LZW: clear, index 0, end
    return bytes(out + b"\x3b")


# ----------------------------------------------------------------- layout --


def test_package_and_instance():
    assert image_package.__all__ == ["ImageLoader"]
    assert image_package.ImageLoader is ImageLoader
    loader = ImageLoader()
    assert vars(loader) == {"logger": loader.logger}
    assert loader.logger.name == "ImageLoader"

    class Scanner(ImageLoader):
        pass

    assert Scanner().logger.name == "Scanner"


# ----------------------------------------------------------- single frame --


@pytest.mark.parametrize("fmt, name", [("JPEG", "photo.jpg"), ("PNG", "pic.png"), ("TIFF", "one.tif"),
                                       ("BMP", "no_frame_count.bmp")])
def test_single_frame_keeps_the_file_bytes(tmp_path, fmt, name):
    data = encode(fmt)
    path = write(tmp_path, name, data)
    earlier = [{"text": "earlier", "structure": "uncategorized", "metadata": {}}]
    [element] = ImageLoader().load(path, earlier)
    assert content_of(element) == data
    media = element["metadata"]["media"][0]
    assert element["text"] == f"[{media['media_id']}]"
    assert element["structure"] == "image"
    assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "media"]
    assert element["metadata"]["source"] == name and element["metadata"]["source_type"] == "image"
    assert media["media_type"] == "image" and media["media_content_type"] == "base64"
    assert "\n" not in media["media_content"] and not media["media_content"].startswith("data:")


@pytest.mark.parametrize("original, expected", [(None, "pic.png"), ("", "pic.png"),
                                                ("uploads/elsewhere.png", "uploads/elsewhere.png")])
def test_original_source(tmp_path, original, expected):
    path = write(tmp_path, "pic.png", encode("PNG"))
    [element] = ImageLoader().load(path, original_source=original, unrelated_option=1)
    assert element["metadata"]["source"] == expected


def test_png_with_damaged_ztxt_loads_cleaned(tmp_path):
    good = encode("PNG")
    bad_ztxt = png_chunk(b"zTXt", b"comment\x00\x01" + zlib.compress(b"unknown method"))
    damaged = good[:33] + bad_ztxt + good[33:]
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(damaged))
    [element] = ImageLoader().load(write(tmp_path, "damaged.png", damaged))
    assert content_of(element) == good


# ------------------------------------------------------------ multi frame --


@pytest.mark.parametrize("fmt, sizes", [
    ("GIF", [(5, 4)] * 3),
    ("TIFF", [(5, 4), (9, 7), (2, 3)]),
    ("PNG", [(5, 4)] * 3),  # animated PNG
])
def test_each_frame_becomes_one_element(tmp_path, fmt, sizes):
    colors = [(250, 0, 0), (0, 250, 0), (0, 0, 250)]
    path = write(tmp_path, "frames." + fmt.lower(), encode_frames(fmt, list(zip(sizes, colors))))
    elements = ImageLoader().load(path)
    assert len(elements) == 3
    ids = [e["metadata"]["media"][0]["media_id"] for e in elements]
    assert [e["text"] for e in elements] == [f"[{i}]" for i in ids] and len(set(ids)) == 3
    assert len({(e["metadata"]["source"], e["metadata"]["loaded_datetime"]) for e in elements}) == 1
    for element, size, color in zip(elements, sizes, colors):
        assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "media"]
        frame = Image.open(io.BytesIO(content_of(element)))
        assert frame.format == fmt and getattr(frame, "n_frames", 1) == 1
        assert frame.size == size
        assert frame.convert("RGB").getpixel((0, 0)) == color


def test_frames_of_a_read_only_format_fail_the_load(tmp_path):
    pages = [encode("PCX", size=(4, 4), mode="L", color=c) for c in (10, 200)]
    path = write(tmp_path, "pages.dcx", dcx(*pages))
    with pytest.raises(KeyError, match="DCX"):
        ImageLoader().load(path)


def test_the_image_is_closed_when_a_frame_fails(tmp_path):
    opened = []
    real_open = Image.open

    def spy(fp, *args, **kwargs):
        opened.append(real_open(fp, *args, **kwargs))
        return opened[-1]

    path = write(tmp_path, "frames.gif", encode_frames("GIF", [((4, 4), (9, 9, 9)), ((4, 4), (99, 9, 9))]))
    loader = ImageLoader()
    with mock.patch.object(image_loader.Image, "open", spy), \
            mock.patch.object(loader, "_load_multipage_image", side_effect=RuntimeError("frame")):
        with pytest.raises(RuntimeError, match="frame"):
            loader.load(path)
    with pytest.raises(ValueError, match="closed image"):
        opened[-1].im


# ----------------------------------------------------------------- probe --


def test_probe_on_an_image_logs_its_mime_type(tmp_path, caplog):
    path = write(tmp_path, "pic.gif", encode("GIF"))
    with caplog.at_level(logging.INFO, logger="ImageLoader"):
        assert ImageLoader().is_image_file(path) is True
    assert caplog.messages == [f"MIME type of {path}: image/gif"]


@pytest.mark.parametrize("make", [
    lambda tmp_path: str(tmp_path / "absent.png"),
    lambda tmp_path: str(tmp_path),
])
def test_probe_failure_answers_false_with_an_error_line(tmp_path, caplog, make):
    with caplog.at_level(logging.INFO, logger="ImageLoader"):
        assert ImageLoader().is_image_file(make(tmp_path)) is False
    [record] = caplog.records
    assert record.levelno == logging.ERROR
    assert record.getMessage().startswith("Error checking if file is a valid image file: ")


def test_probe_error_from_the_sniffer(tmp_path, caplog):
    path = write(tmp_path, "pic.png", encode("PNG"))
    with mock.patch.object(image_loader.magic, "from_file", side_effect=PermissionError("denied")), \
            caplog.at_level(logging.INFO, logger="ImageLoader"):
        assert ImageLoader().is_image_file(path) is False
    assert caplog.messages == ["Error checking if file is a valid image file: denied"]


def test_probe_does_not_wait_on_a_fifo(tmp_path, caplog):
    fifo = str(tmp_path / "pipe.png")
    os.mkfifo(fifo)
    answers = []
    probe = threading.Thread(target=lambda: answers.append(ImageLoader().is_image_file(fifo)), daemon=True)
    with caplog.at_level(logging.ERROR, logger="ImageLoader"):
        probe.start()
        probe.join(20)
    if probe.is_alive():  # let the blocked open return before failing
        with open(fifo, "wb"):
            pass
        pytest.fail("the probe waited for a writer on the FIFO")
    assert answers == [False]
    assert "not a regular file" in caplog.text
    with pytest.raises(ValueError, match="^File is not a valid image file.$"):
        ImageLoader().load(fifo)


# ------------------------------------------------------------------ errors --


def test_missing_path_is_not_probed(tmp_path, caplog):
    path = str(tmp_path / "absent.png")
    with caplog.at_level(logging.INFO, logger="ImageLoader"), \
            pytest.raises(FileNotFoundError, match=f"^File {path} does not exist.$"):
        ImageLoader().load(path)
    assert caplog.messages == [f"File {path} does not exist."]


@pytest.mark.parametrize("make", [
    lambda tmp_path: write(tmp_path, "notes.png", b"plain words, not a picture\n"),
    lambda tmp_path: str(tmp_path),
])
def test_not_an_image(tmp_path, caplog, make):
    path = make(tmp_path)
    with caplog.at_level(logging.INFO, logger="ImageLoader"), \
            pytest.raises(ValueError, match="^File is not a valid image file.$"):
        ImageLoader().load(path)
    assert caplog.records[-1].levelno == logging.ERROR
    assert caplog.messages[-1] == f"File {path} is not a valid image file."
    assert not any(m.startswith("Loading image file") for m in caplog.messages)


def test_an_overridden_probe_governs_load(tmp_path):
    class Trusting(ImageLoader):
        def is_image_file(self, source):
            return True

    class Refusing(ImageLoader):
        def is_image_file(self, source):
            return False

    path = write(tmp_path, "pic.png", encode("PNG"))
    with pytest.raises(ValueError, match="not a valid image"):
        Refusing().load(path)
    with pytest.raises(UnidentifiedImageError):
        Trusting().load(write(tmp_path, "words.txt", b"no picture here"))


@pytest.mark.parametrize("data, error", [
    # sniffed as PNG, but of a colour type that does not exist
    (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 7, 0, 0, 0)) + png_chunk(b"IEND"),
     UnidentifiedImageError),
    (encode("PNG", size=(64, 64))[:-40], OSError),
    (encode("JPEG", size=(64, 64), color=(1, 2, 3))[:-30], OSError),
    (encode_frames("GIF", [((8, 8), (250, 0, 0)), ((8, 8), (0, 250, 0))])[:-12], OSError),
], ids=["unknown PNG colour type", "truncated PNG", "truncated JPEG", "truncated GIF"])
def test_unreadable_images_raise_the_library_error(tmp_path, caplog, data, error):
    path = write(tmp_path, "broken.img", data)
    assert ImageLoader().is_image_file(path)
    with caplog.at_level(logging.INFO, logger="ImageLoader"), pytest.raises(error):
        ImageLoader().load(path)
    assert f"Loading image file: {path}" in caplog.messages
    assert not any(m.startswith("Successfully") for m in caplog.messages)
    assert all(r.levelno == logging.INFO for r in caplog.records)


def test_sniffer_and_imaging_library_are_looked_up_on_the_module(tmp_path):
    path = write(tmp_path, "words.txt", b"no picture here")
    with mock.patch("vorn_tavrine.loader.image.image_loader.magic") as sniffer:
        sniffer.from_file.return_value = "image/png"
        with pytest.raises(UnidentifiedImageError):
            ImageLoader().load(path)
    sniffer.from_file.assert_called_once_with(path, mime=True)
    real = write(tmp_path, "pic.png", encode("PNG"))
    with mock.patch("vorn_tavrine.loader.image.image_loader.Image") as pil:
        pil.open.side_effect = OSError("patched")
        with pytest.raises(OSError, match="patched"):
            ImageLoader().load(real)


# ------------------------------------------------------------------- size --


def test_a_decompression_bomb_reaches_the_caller(tmp_path):
    from capped import assert_survives, run_capped

    ihdr = struct.pack(">IIBBBBB", 100_000, 100_000, 8, 2, 0, 0, 0)
    bomb = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(b"")) + png_chunk(b"IEND")
    path = write(tmp_path, "bomb.png", bomb)
    result = run_capped(f"""
        from vorn_tavrine.loader.image import ImageLoader
        try:
            ImageLoader().load({path!r})
        except Exception as exc:
            print(type(exc).__name__)
        """, timeout=60, memory=1 << 30)
    assert_survives(result)
    assert result.stdout.strip() == "DecompressionBombError", result.stderr[-2000:]


def test_a_large_image_below_the_error_limit_warns(tmp_path):
    path = write(tmp_path, "large.png", encode("PNG", size=(10, 10)))
    with mock.patch.object(Image, "MAX_IMAGE_PIXELS", 60), pytest.warns(Image.DecompressionBombWarning):
        [element] = ImageLoader().load(path)
    assert content_of(element) == encode("PNG", size=(10, 10))


def test_a_later_frame_past_the_limit_fails(tmp_path):
    path = write(tmp_path, "pages.tif", encode_frames("TIFF", [((4, 4), (1, 1, 1)), ((40, 40), (2, 2, 2))]))
    with mock.patch.object(Image, "MAX_IMAGE_PIXELS", 100), pytest.raises(Image.DecompressionBombError):
        ImageLoader().load(path)


def test_frames_together_are_bounded(tmp_path):
    path = write(tmp_path, "frames.gif", encode_frames("GIF", [((10, 10), (c, 0, 0)) for c in (10, 90, 170)]))
    with mock.patch.object(image_loader, "MAX_TOTAL_FRAME_PIXELS", 250), \
            pytest.raises(Image.DecompressionBombError, match=r"more than 250 pixels.*MAX_TOTAL_FRAME_PIXELS"):
        ImageLoader().load(path)
    with mock.patch.object(image_loader, "MAX_TOTAL_FRAME_PIXELS", 300):
        assert len(ImageLoader().load(path)) == 3
    with mock.patch.object(image_loader, "MAX_TOTAL_FRAME_PIXELS", None):
        assert len(ImageLoader().load(path)) == 3


def test_many_frames_on_a_large_canvas_fail_fast(tmp_path):
    from capped import assert_survives, run_capped

    data = big_canvas_gif(4000, 4000, 400)
    assert len(data) < 10_000
    path = write(tmp_path, "amplifier.gif", data)
    result = run_capped(f"""
        import time
        from vorn_tavrine.loader.image import ImageLoader, image_loader
        image_loader.MAX_TOTAL_FRAME_PIXELS = 64_000_000
        start = time.monotonic()
        try:
            ImageLoader().load({path!r})
        except Exception as exc:
            print(type(exc).__name__, time.monotonic() - start < 30)
        """, timeout=90, memory=2 << 30)
    assert_survives(result)
    assert result.stdout.split() == ["DecompressionBombError", "True"], result.stderr[-2000:]


def test_corrupted_images_never_crash_or_hang(tmp_path):
    from capped import assert_survives, run_capped

    seeds = {
        "gif": encode_frames("GIF", [((12, 9), (250, 0, 0)), ((12, 9), (0, 250, 0)), ((12, 9), (0, 0, 250))]),
        "tif": encode_frames("TIFF", [((12, 9), (250, 0, 0)), ((7, 5), (0, 250, 0))]),
        "png": encode_frames("PNG", [((12, 9), (250, 0, 0)), ((12, 9), (0, 250, 0))]),
        "jpg": encode("JPEG", size=(16, 16)),
        "webp": encode("WEBP", size=(16, 16)),
    }
    for ext, data in seeds.items():
        write(tmp_path, f"seed.{ext}", data)
    result = run_capped(f"""
        import glob, logging, random
        logging.disable(logging.CRITICAL)
        from vorn_tavrine.loader.image import ImageLoader
        loader, rng, outcomes = ImageLoader(), random.Random(7), {{}}
        for seed in sorted(glob.glob({str(tmp_path)!r} + "/seed.*")):
            data = open(seed, "rb").read()
            for n in range(60):
                mutated = bytearray(data)
                if n % 3 == 0:
                    mutated = mutated[:rng.randrange(1, len(mutated))]
                else:
                    for _ in range(rng.randrange(1, 6)):
                        mutated[rng.randrange(8, len(mutated))] = rng.randrange(256)
                path = seed + ".case"
                open(path, "wb").write(bytes(mutated))
                try:
                    loader.load(path)
                    outcome = "loaded"
                except Exception as exc:
                    outcome = type(exc).__name__
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
        print(sum(outcomes.values()), sorted(outcomes))
        """, timeout=120, memory=2 << 30)
    assert_survives(result)
    assert result.stdout.startswith("300 "), result.stderr[-2000:]
