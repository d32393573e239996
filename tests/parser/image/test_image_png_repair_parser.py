from __future__ import annotations

import base64
import binascii
import io
import logging

import pytest
from PIL import Image

import vorn_tavrine.parser.image as image_package
from media_fixtures import (
    b64,
    chunk,
    png_with_chunk_before_idat,
    corrupt_ztxt_png,
    element,
    image_bytes,
    media_item,
    unopenable_png_without_ztxt,
)
from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.image import ImagePngRepairParser
from vorn_tavrine.parser.pipeline_parser import PipelineParser

LOGGER = "ImagePngRepairParser"


def contents(result):
    return [item["media_content"] for item in result[0]["metadata"]["media"]]


def messages(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


def test_package_exports_and_contract():
    assert image_package.__all__ == [
        "ImageMIMENormalizationParser",
        "ImagePlainSmallFilterParser",
        "ImagePngRepairParser",
    ]
    parser = ImagePngRepairParser()
    assert isinstance(parser, BaseParser)
    assert list(vars(parser)) == ["logger"] and parser.logger.name == LOGGER
    assert parser.parse([]) == []


def test_package_imports_each_module_when_its_name_is_first_read():
    import subprocess
    import sys

    code = (
        "import sys, vorn_tavrine.parser.image as p\n"
        "print([m.rsplit('.', 1)[1] for m in sys.modules if m.startswith('vorn_tavrine.parser.image.')])\n"
        "[getattr(p, n) for n in p.__all__]\n"
        "print(sorted(m.rsplit('.', 1)[1] for m in sys.modules if m.startswith('vorn_tavrine.parser.image.')))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "[]",
        "['image_mime_normalization_parser', 'image_plain_small_filter_parser', 'image_png_repair_parser']",
    ]


def test_corrupt_ztxt_png_is_repaired_with_and_without_header(caplog):
    caplog.set_level(logging.DEBUG)
    broken = corrupt_ztxt_png()
    items = [
        media_item("data:image/png;base64," + b64(broken), "with-header"),
        media_item(b64(broken), "bare"),
        media_item("data:;base64," + b64(broken), "no-type"),
    ]
    result = ImagePngRepairParser().parse([element(media=items)], anything=True)
    header, bare, no_type = contents(result)
    assert header.startswith("data:image/png;base64,") and no_type.startswith("data:;base64,")
    repaired = base64.b64decode(header.split(",", 1)[1])
    assert b"zTXt" not in repaired and base64.b64decode(bare) == repaired
    assert no_type == "data:;base64," + bare
    Image.open(io.BytesIO(repaired)).load()
    assert messages(caplog) == [
        ("INFO", "Repaired PNG with id with-header"),
        ("INFO", "Repaired PNG with id bare"),
        ("INFO", "Repaired PNG with id no-type"),
    ]


def test_images_that_open_or_are_not_png_keep_their_content(caplog):
    caplog.set_level(logging.DEBUG)
    png = "data:image/png;base64," + b64(image_bytes("PNG"))
    jpeg = b64(image_bytes("JPEG"))
    url_png = media_item(b64(corrupt_ztxt_png()), "u", content_type="url")
    audio_png = media_item(b64(corrupt_ztxt_png()), "a", media_type="audio")
    source = [element(media=[media_item(png), media_item(jpeg), url_png, audio_png])]
    result = ImagePngRepairParser().parse(source)
    assert contents(result) == [png, jpeg, url_png["media_content"], audio_png["media_content"]]
    assert messages(caplog) == []


STILL_BROKEN = png_with_chunk_before_idat(unopenable_png_without_ztxt(), chunk(b"zTXt", b"k\x00\x00x", crc=7))


@pytest.mark.parametrize(
    "png",
    [unopenable_png_without_ztxt(), corrupt_ztxt_png()[:60], STILL_BROKEN],
    ids=["no-ztxt", "cut-off", "broken-without-ztxt-too"],
)
def test_unrepairable_png_keeps_content_with_one_warning(caplog, png):
    content = b64(png)
    result = ImagePngRepairParser().parse([element(media=[media_item(content, "bad")])])
    assert contents(result) == [content]
    assert messages(caplog) == [("WARNING", "Failed to repair PNG with id bad")]


def test_element_without_media_gets_empty_list_and_keeps_everything_else():
    source = element("body", "paragraph", page_number=3)
    (result,) = ImagePngRepairParser().parse([source])
    assert result["text"] == "body" and result["structure"] == "paragraph"
    assert result["metadata"] == {**source["metadata"], "media": []}


def test_data_prefix_without_comma_is_decoded_whole():
    # "data:" is itself valid base64 text ("data" decodes, ":" is skipped): no
    # prefix is split off, and the decoded bytes are no PNG.
    content = "data:" + b64(image_bytes("PNG"))
    assert contents(ImagePngRepairParser().parse([element(media=[media_item(content)])])) == [content]


@pytest.mark.parametrize(
    ("media", "error"),
    [
        ([media_item(b64(image_bytes())[:-2])], binascii.Error),  # missing padding
        ([{"media_content": "x"}], KeyError),  # no media_type
        ([{"media_type": "image", "media_content": "x", "media_id": "m"}], KeyError),
        ([{"media_type": "image", "media_content_type": "base64", "media_id": "m"}], KeyError),
        (None, TypeError),
        (["not a mapping"], TypeError),
    ],
)
def test_bad_media_fail_the_call(media, error):
    source = [element(media=media)]
    source[0]["metadata"]["media"] = media
    with pytest.raises(error):
        ImagePngRepairParser().parse(source)


def test_declared_decompression_bomb_is_refused_before_decoding():
    huge = Image.new("1", (1, 1))
    out = io.BytesIO()
    huge.save(out, format="PNG")
    data = bytearray(out.getvalue())
    # Rewrite IHDR to declare 30,000 x 30,000 pixels (and fix its CRC).
    data[16:24] = (30000).to_bytes(4, "big") * 2
    import zlib

    data[29:33] = zlib.crc32(bytes(data[12:29])).to_bytes(4, "big")
    with pytest.raises(Image.DecompressionBombError):
        ImagePngRepairParser().parse([element(media=[media_item(b64(bytes(data)))])])


def test_runs_first_in_a_pipeline_of_image_parsers():
    from vorn_tavrine.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser

    pipeline = PipelineParser()
    for parser in (ImagePngRepairParser(), ImageMIMENormalizationParser("image/jpeg"), ImagePlainSmallFilterParser()):
        pipeline.add_parser(parser)
    broken = corrupt_ztxt_png()
    (result,) = pipeline.parse([element(media=[media_item(b64(broken))], coordinates=[0, 40, 0, 40])])
    converted = base64.b64decode(result["metadata"]["media"][0]["media_content"])
    assert Image.open(io.BytesIO(converted)).format == "JPEG"
