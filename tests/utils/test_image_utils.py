"""Image bytes preparation: zTXt chunk removal for PNGs the imaging library rejects."""

from __future__ import annotations

import io
import random
import struct
import sys
import zlib
from unittest import mock

import pytest
from PIL import Image, UnidentifiedImageError

from vorn_tavrine.utils import image_utils
from vorn_tavrine.utils.image_utils import PNG_SIGNATURE, _strip_png_ztxt_chunks, prepare_image_bytes_for_pil


def chunk(kind: bytes, data: bytes = b"", crc: int | None = None) -> bytes:
    value = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", value)


def encode(fmt: str, size=(6, 4), **options) -> bytes:
    buf = io.BytesIO()
    Image.new("RGB", size, (200, 30, 90)).save(buf, fmt, **options)
    return buf.getvalue()


PNG = encode("PNG")
IHDR_END = 8 + 25  # signature + IHDR chunk
GOOD_ZTXT = chunk(b"zTXt", b"comment\x00\x00" + zlib.compress(b"fine"))
BAD_ZTXT = chunk(b"zTXt", b"comment\x00\x01" + zlib.compress(b"unknown method"))  # rejected on open
BAD_TEXT = chunk(b"tEXt", b"k\x00v", crc=0)  # wrong CRC: rejected on open, not removable


def with_chunks(*chunks: bytes, base: bytes = PNG, trailer: bytes = b"") -> bytes:
    return base[:IHDR_END] + b"".join(chunks) + base[IHDR_END:] + trailer


def reference_walk(data: bytes) -> tuple[bytes, int]:
    """The chunk walk, written plainly."""
    out, pos, removed = bytearray(PNG_SIGNATURE), 8, 0
    while pos + 12 <= len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        end = pos + 12 + length
        if end > len(data):
            out += data[pos:]
            break
        if kind == b"zTXt":
            removed += 1
        else:
            out += data[pos:end]
        pos = end
        if kind == b"IEND":
            out += data[pos:]
            break
    return bytes(out), removed


def test_signature():
    assert PNG_SIGNATURE == b"\x89PNG\r\n\x1a\n"
    assert type(PNG_SIGNATURE) is bytes


# ------------------------------------------------------------ preparation --

@pytest.mark.parametrize(
    "data",
    [PNG, with_chunks(GOOD_ZTXT), encode("JPEG"), encode("GIF"), encode("BMP"), encode("WEBP"),
     encode("PNG", size=(300, 200)), bytearray(PNG)],
    ids=["png", "png-good-ztxt", "jpeg", "gif", "bmp", "webp", "bigger-png", "bytearray"],
)
def test_openable_images_are_returned_as_the_same_object(data):
    with mock.patch.object(image_utils, "_strip_png_ztxt_chunks", wraps=_strip_png_ztxt_chunks) as walk:
        assert prepare_image_bytes_for_pil(data) is data
    walk.assert_not_called()


def test_rejected_ztxt_is_removed_and_everything_else_kept():
    trailer = b"after the end \x00\xff"
    data = with_chunks(chunk(b"tEXt", b"k\x00v"), BAD_ZTXT, chunk(b"tIME", b"\x07\xe8\x01\x02\x03\x04\x05"),
                       trailer=trailer)
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data))
    result = prepare_image_bytes_for_pil(data)
    assert result == data.replace(BAD_ZTXT, b"")
    assert result.endswith(trailer)
    with Image.open(io.BytesIO(result)) as image:
        image.load()
        assert image.size == (6, 4)
    assert sys.exc_info() == (None, None, None)


def test_unidentifiable_non_png_raises_without_walking():
    with mock.patch.object(image_utils, "_strip_png_ztxt_chunks") as walk:
        for data in (b"not an image at all", b"", b"\x89PNX\r\n\x1a\n" + PNG[8:]):
            with pytest.raises(UnidentifiedImageError):
                prepare_image_bytes_for_pil(data)
    walk.assert_not_called()


def test_png_without_removable_ztxt_raises_the_first_error():
    """Also when the only zTXt chunk lies after IEND."""
    for data in (with_chunks(BAD_TEXT), with_chunks(BAD_TEXT, trailer=BAD_ZTXT)):
        first = UnidentifiedImageError("first")
        with mock.patch.object(image_utils.Image, "open", side_effect=first):
            with pytest.raises(UnidentifiedImageError) as info:
                prepare_image_bytes_for_pil(data)
        assert info.value is first
        with pytest.raises(UnidentifiedImageError) as real:
            prepare_image_bytes_for_pil(data)
        assert real.value.__context__ is None


def test_second_attempt_error_carries_the_first_as_context():
    data = with_chunks(BAD_ZTXT, BAD_TEXT)  # still broken once the zTXt chunk is gone
    with pytest.raises(UnidentifiedImageError) as info:
        prepare_image_bytes_for_pil(data)
    assert isinstance(info.value.__context__, UnidentifiedImageError)
    assert info.value.__context__ is not info.value

    first, second = UnidentifiedImageError("first"), UnidentifiedImageError("second")
    with mock.patch.object(image_utils.Image, "open", side_effect=[first, second]):
        with pytest.raises(UnidentifiedImageError) as info:
            prepare_image_bytes_for_pil(data)
    assert info.value is second and second.__context__ is first


def test_second_attempt_error_of_another_kind_propagates():
    # IDAT cut short: identification succeeds once the zTXt chunk is gone, decoding fails.
    big = encode("PNG", size=(64, 64), compress_level=0)
    idat = big.index(b"IDAT") - 4
    broken = big[:idat + 8 + 100] + chunk(b"IEND")
    data = with_chunks(BAD_ZTXT, base=broken)
    with pytest.raises(OSError) as info:
        prepare_image_bytes_for_pil(data)
    assert not isinstance(info.value, UnidentifiedImageError)
    chain, error = [], info.value.__context__
    while error is not None:
        chain.append(error)
        error = error.__context__
    assert isinstance(chain[-1], UnidentifiedImageError)


def test_decoding_errors_of_the_first_attempt_propagate_unchanged():
    big = encode("PNG", size=(64, 64), compress_level=0)
    truncated = big[: len(big) // 2]
    with mock.patch.object(image_utils, "_strip_png_ztxt_chunks") as walk:
        with pytest.raises(OSError) as info:
            prepare_image_bytes_for_pil(truncated)
        assert not isinstance(info.value, UnidentifiedImageError)
        with mock.patch.object(image_utils.Image, "open", side_effect=ValueError("other")):
            with pytest.raises(ValueError, match="other"):
                prepare_image_bytes_for_pil(with_chunks(BAD_ZTXT))
    walk.assert_not_called()


@pytest.mark.parametrize(
    ("load_error", "close_error", "raised"),
    [
        (None, None, None),
        (OSError("broken data stream"), None, OSError),
        (OSError("broken data stream"), ValueError("close"), OSError),  # the first error wins
        (None, ValueError("close"), ValueError),
    ],
)
def test_opened_image_is_closed_once(load_error, close_error, raised):
    image = mock.Mock()
    image.load.side_effect = load_error
    image.close.side_effect = close_error
    with mock.patch.object(image_utils.Image, "open", return_value=image):
        if raised is None:
            assert prepare_image_bytes_for_pil(PNG) is PNG
        else:
            with pytest.raises(raised):
                prepare_image_bytes_for_pil(PNG)
    image.load.assert_called_once_with()
    image.close.assert_called_once_with()


def test_handled_exception_of_the_caller_is_restored():
    try:
        raise KeyError("outer")
    except KeyError as outer:
        prepare_image_bytes_for_pil(with_chunks(BAD_ZTXT))
        assert sys.exc_info()[1] is outer


# ------------------------------------------------------------- chunk walk --

IHDR = PNG[8:IHDR_END]


@pytest.mark.parametrize(
    ("data", "expected", "removed"),
    [
        (b"", PNG_SIGNATURE, 0),
        (b"abc", PNG_SIGNATURE, 0),
        (PNG_SIGNATURE + b"x" * 11, PNG_SIGNATURE, 0),
        # signature, IHDR and five stray bytes without IEND: the five bytes are dropped
        (PNG_SIGNATURE + IHDR + b"12345", PNG_SIGNATURE + IHDR, 0),
        # cut-off zTXt chunk: copied as it is
        (PNG_SIGNATURE + struct.pack(">I", 50) + b"zTXt" + b"short",
         PNG_SIGNATURE + struct.pack(">I", 50) + b"zTXtshort", 0),
        # a length of 2**32 - 1 in the middle: the rest is copied unchanged
        (PNG_SIGNATURE + IHDR + b"\xff\xff\xff\xffzTXt" + b"r" * 40 + chunk(b"IEND"),
         PNG_SIGNATURE + IHDR + b"\xff\xff\xff\xffzTXt" + b"r" * 40 + chunk(b"IEND"), 0),
        # zTXt before and after IEND: only the first goes
        (PNG_SIGNATURE + IHDR + BAD_ZTXT + chunk(b"IEND") + GOOD_ZTXT,
         PNG_SIGNATURE + IHDR + chunk(b"IEND") + GOOD_ZTXT, 1),
        # the input's own signature is neither tested nor copied
        (b"GARBAGE!" + BAD_ZTXT + GOOD_ZTXT + IHDR, PNG_SIGNATURE + IHDR, 2),
        # types compare case-sensitively; CRCs are not checked
        (PNG_SIGNATURE + chunk(b"ztxt", b"a") + chunk(b"zTXt", b"b", crc=1) + chunk(b"zTXT"),
         PNG_SIGNATURE + chunk(b"ztxt", b"a") + chunk(b"zTXT"), 1),
        # an empty zTXt chunk at the very end, exactly 12 bytes
        (PNG_SIGNATURE + IHDR + chunk(b"zTXt"), PNG_SIGNATURE + IHDR, 1),
    ],
    ids=["empty", "short", "19-bytes", "stray-tail", "cut-off", "max-length", "after-iend", "own-signature",
         "case", "empty-ztxt"],
)
def test_chunk_walk(data, expected, removed):
    result, count = _strip_png_ztxt_chunks(data)
    assert (result, count) == (expected, removed)
    assert type(result) is bytes and type(count) is int
    assert reference_walk(data) == (expected, removed)


def test_chunk_walk_matches_the_plain_walk_on_random_files():
    rng = random.Random(1234)
    kinds = [b"zTXt", b"IDAT", b"tEXt", b"IEND", b"ztxt", b"iTXt"]
    for _ in range(300):
        parts = [PNG_SIGNATURE if rng.random() < 0.9 else rng.randbytes(8)]
        for _ in range(rng.randrange(0, 12)):
            kind = rng.choice(kinds)
            size = rng.choice([0, 1, 13, rng.randrange(0, 3000)])
            parts.append(chunk(kind, rng.randbytes(size)))
        if rng.random() < 0.5:
            parts.append(rng.randbytes(rng.randrange(0, 30)))
        data = b"".join(parts)
        if rng.random() < 0.3 and len(data) > 8:
            data = data[: rng.randrange(8, len(data))]
        assert _strip_png_ztxt_chunks(data) == reference_walk(data)


def test_chunk_walk_on_a_large_file_and_other_buffers():
    data = PNG_SIGNATURE + b"".join(chunk(b"zTXt" if i % 3 == 0 else b"IDAT", bytes([i % 251]) * 5000)
                                    for i in range(60)) + chunk(b"IEND") + b"tail"
    expected = reference_walk(data)
    assert expected[1] == 20
    assert _strip_png_ztxt_chunks(data) == expected
    assert _strip_png_ztxt_chunks(bytearray(data)) == expected
    assert _strip_png_ztxt_chunks(memoryview(data)) == expected
    with pytest.raises(TypeError):
        _strip_png_ztxt_chunks("not bytes")
