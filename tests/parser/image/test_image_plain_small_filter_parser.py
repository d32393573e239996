from __future__ import annotations

import asyncio
import logging

import pytest
from PIL import Image

import vorn_tavrine.parser.image.image_plain_small_filter_parser as module
from media_fixtures import b64, element, image_bytes, media_item
from vorn_tavrine.parser.image import ImagePlainSmallFilterParser

LOGGER = module.__name__


@pytest.fixture(autouse=True)
def debug_lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)


def lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER]


PATTERN = b64(image_bytes("PNG", size=(8, 8), mode="L", pattern=True))  # half 0, half 255: ratio 0.5
PLAIN = b64(image_bytes("PNG", size=(50, 50), color=(90, 90, 90)))


def test_construction_and_defaults():
    parser = ImagePlainSmallFilterParser()
    assert vars(parser) == {"min_width": 4, "min_height": 4, "contrast_threshold": 0.05}
    assert ImagePlainSmallFilterParser().parse([]) == []


@pytest.mark.parametrize(
    ("coordinates", "kept", "message"),
    [
        ([0, 4, 0, 4], True, None),
        ([0, 3, 0, 40], False, "Image too small: 3x40, minimum: 4x4"),
        ([0, 40, 0, 2], False, "Image too small: 40x2, minimum: 4x4"),
        ([10, 6, 20, 5], True, None),
        ([0, 4.9, 0, 10], True, None),
        ([0, 3.99, 0, 10], False, "Image too small: 3x10, minimum: 4x4"),
        ([], True, None),
        (None, True, None),
    ],
)
def test_size_test(caplog, coordinates, kept, message):
    source = element(coordinates=coordinates) if coordinates is not None else element()
    result = ImagePlainSmallFilterParser().parse([source])
    assert len(result) == int(kept)
    assert lines(caplog) == ([message] if message else [])


def test_plain_image_is_dropped_even_when_large(caplog):
    source = [element("x", media=[media_item(PLAIN)], coordinates=[0, 500, 0, 500])]
    assert ImagePlainSmallFilterParser().parse(source) == []
    assert lines(caplog) == ["Image has very low contrast: 0.0", "Image has insufficient meaningful content"]
    one_pixel = b64(image_bytes("PNG", size=(1, 1)))
    assert ImagePlainSmallFilterParser().parse([element(media=[media_item(one_pixel)])]) == []


@pytest.mark.parametrize(("threshold", "kept"), [(0.05, True), (0.5, False), (0.0, True), (-1.0, True)])
def test_contrast_threshold_is_inclusive(threshold, kept):
    source = [element(media=[media_item(PATTERN)])]
    assert len(ImagePlainSmallFilterParser(contrast_threshold=threshold).parse(source)) == int(kept)


def test_ratio_is_population_standard_deviation_of_grey_values():
    import numpy as np

    colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (30, 60, 90)]
    image = Image.new("RGB", (2, 2))
    for i, colour in enumerate(colours):
        image.putpixel((i % 2, i // 2), colour)
    import io

    out = io.BytesIO()
    image.save(out, "PNG")
    # The ratio at which the image stops counting as plain, exactly.
    actual = float(np.std(np.asarray(image.convert("L")), dtype=np.float64)) / 255.0
    parser = ImagePlainSmallFilterParser(contrast_threshold=actual)
    assert parser.parse([element(media=[media_item(b64(out.getvalue()))])]) == []
    parser = ImagePlainSmallFilterParser(contrast_threshold=actual - 1e-9)
    assert len(parser.parse([element(media=[media_item(b64(out.getvalue()))])])) == 1


def test_only_images_are_tested_and_order_is_kept():
    plain_media = [media_item(PLAIN)]
    source = [
        element("p", "page", media=plain_media),
        element("a", "image", media=plain_media),
        element("t", "table", coordinates=[0, 1, 0, 1]),
        element("b", "Image", media=plain_media),
        element("c", "image", media=[media_item(PATTERN), media_item(PLAIN)]),
        element("d", "image", media=[media_item(PLAIN), media_item(PATTERN)]),
    ]
    result = ImagePlainSmallFilterParser().parse(source, min_width=1000)
    assert [e["text"] for e in result] == ["p", "t", "b", "c"]


def test_analysis_failure_keeps_the_image_but_size_still_applies(caplog):
    bad = media_item(b64(b"not an image"))
    assert len(ImagePlainSmallFilterParser().parse([element(media=[bad])])) == 1
    assert lines(caplog)[0].startswith("Failed to analyze image content, assuming meaningful: ")
    assert ImagePlainSmallFilterParser().parse([element(media=[bad], coordinates=[0, 1, 0, 1])]) == []


def test_declared_decompression_bomb_is_kept_without_decoding(caplog):
    import io
    import zlib

    out = io.BytesIO()
    Image.new("1", (1, 1)).save(out, format="PNG")
    data = bytearray(out.getvalue())
    data[16:24] = (30000).to_bytes(4, "big") * 2
    data[29:33] = zlib.crc32(bytes(data[12:29])).to_bytes(4, "big")
    assert len(ImagePlainSmallFilterParser().parse([element(media=[media_item(b64(bytes(data)))])])) == 1
    assert "decompression bomb" in lines(caplog)[0]


def test_get_image_binary_is_looked_up_at_call_time(monkeypatch):
    seen = []

    async def fake(source):
        seen.append(source)
        return image_bytes("PNG", mode="L", pattern=True), "image/png"

    monkeypatch.setattr(module, "get_image_binary", fake)
    assert len(ImagePlainSmallFilterParser().parse([element(media=[media_item("anything")])])) == 1
    assert seen == ["anything"]


def test_inside_a_running_loop_every_image_passes_the_content_test(caplog):
    async def run():
        return ImagePlainSmallFilterParser().parse([element(media=[media_item(PLAIN)])])

    assert len(asyncio.run(run())) == 1
    assert lines(caplog)[0].startswith("Failed to analyze image content, assuming meaningful: ")


@pytest.mark.parametrize(
    ("coordinates", "error", "text"),
    [
        ([0, 1, 2], ValueError, "not enough values to unpack (expected 4, got 3)"),
        ([0, 1, 2, 3, 4], ValueError, "too many values to unpack (expected 4)"),
        (7, TypeError, "cannot unpack non-iterable int object"),
        (["a", 1, 0, 4], TypeError, None),
    ],
)
def test_bad_coordinates_fail_the_call(coordinates, error, text):
    with pytest.raises(error) as info:
        ImagePlainSmallFilterParser().parse([element(coordinates=coordinates)])
    if text:
        assert str(info.value) == text


def test_first_media_item_must_hold_content():
    with pytest.raises(KeyError):
        ImagePlainSmallFilterParser().parse([element(media=[{"media_id": "x"}])])


@pytest.mark.parametrize("answer", [(b"x",), (b"x", None, None), iter([PLAIN.encode(), None])])
def test_fetch_result_of_another_shape_counts_as_a_failed_analysis(monkeypatch, caplog, answer):
    async def fake(source):
        return answer

    monkeypatch.setattr(module, "get_image_binary", fake)
    assert len(ImagePlainSmallFilterParser().parse([element(media=[media_item("x")])])) == 1
    assert lines(caplog)[0].startswith("Failed to analyze image content, assuming meaningful: ")
