"""Image post-parsers: python bench/bench_image_parsers.py [images] [repeats].

`images` image elements (default 1,000), PNG and JPEG from 64 to 2,000 pixels
a side, one in ten needing work: a PNG that opens only without its corrupt zTXt
chunk (repair) or a WebP image (conversion). They go through a PipelineParser
of the PNG repair parser, the MIME normalisation parser (target PNG, JPEG
accepted too) and the plain and small image filter. Beside it, Pillow alone on
the same images: decode the base64, open, load and re-encode each one as PNG.
Elements per second, peak Python memory, and the ratio of the two times.
"""

from __future__ import annotations

import base64
import copy
import io
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from PIL import Image  # noqa: E402

from timing import best_of, peak_bytes  # noqa: E402
from vorn_tavrine.parser.image import (  # noqa: E402
    ImageMIMENormalizationParser,
    ImagePlainSmallFilterParser,
    ImagePngRepairParser,
)
from vorn_tavrine.parser.pipeline_parser import PipelineParser  # noqa: E402

SIDES = [64, 128, 256, 512, 1000, 2000]
META = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def picture(side: int, seed: int) -> Image.Image:
    """A gradient with a few stripes: content that is neither plain nor noise."""
    x = Image.linear_gradient("L").resize((side, side))
    y = x.rotate(90 + seed % 4 * 90)
    return Image.merge("RGB", (x, y, Image.new("L", (side, side), (seed * 37) % 256)))


def encoded(image: Image.Image, fmt: str) -> bytes:
    out = io.BytesIO()
    image.save(out, format=fmt)
    return out.getvalue()


def with_corrupt_ztxt(png: bytes) -> bytes:
    end = 8 + 12 + struct.unpack(">I", png[8:12])[0]
    data = b"Comment\x00\x00not deflate data"
    bad = struct.pack(">I", len(data)) + b"zTXt" + data + struct.pack(">I", zlib.crc32(b"x") & 0xFFFFFFFF)
    return png[:end] + bad + png[end:]


def make_elements(n: int) -> list[dict]:
    cache: dict[tuple, str] = {}
    elements = []
    for i in range(n):
        side = SIDES[i % len(SIDES)]
        if i % 10 == 9:
            kind = "repair" if i % 20 == 9 else "webp"
        else:
            kind = "png" if i % 2 else "jpeg"
        key = (side, kind, i % 4)
        if key not in cache:
            image = picture(side, i % 4)
            raw = {
                "png": lambda: encoded(image, "PNG"),
                "jpeg": lambda: encoded(image, "JPEG"),
                "webp": lambda: encoded(image, "WEBP"),
                "repair": lambda: with_corrupt_ztxt(encoded(image, "PNG")),
            }[kind]()
            cache[key] = base64.b64encode(raw).decode("ascii")
        media = [{"media_id": f"m{i}", "media_type": "image", "media_content_type": "base64",
                  "media_content": cache[key]}]
        elements.append({"text": "", "structure": "image",
                         "metadata": {**META, "media": media, "coordinates": [0, side, 0, side]}})
    return elements


def pipeline() -> PipelineParser:
    parser = PipelineParser()
    parser.add_parser(ImagePngRepairParser())
    parser.add_parser(ImageMIMENormalizationParser(supported_mime_types={"image/jpeg"}))
    parser.add_parser(ImagePlainSmallFilterParser())
    return parser


def pillow_alone(elements: list[dict]) -> int:
    count = 0
    for element in elements:
        data = base64.b64decode(element["metadata"]["media"][0]["media_content"])
        try:
            image = Image.open(io.BytesIO(data))
            image.load()
        except Exception:
            continue
        encoded(image, "PNG")
        count += 1
    return count


def main() -> None:
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    elements = make_elements(n)
    parser = pipeline()
    # The parsers may write into the media items they were given: every run
    # gets its own copy, made before the clock starts.
    copies = [copy.deepcopy(elements) for _ in range(repeats + 1)]
    t_ours, result = best_of(repeats, lambda: parser.parse(copies.pop()))
    t_pil, opened = best_of(repeats, lambda: pillow_alone(elements))
    m_ours = peak_bytes(lambda: parser.parse(copies.pop()))
    m_pil = peak_bytes(lambda: pillow_alone(elements))
    print(f"{n} image elements, {len(result)} kept; Pillow alone opened {opened}")
    print(f"pipeline of three image parsers: {t_ours:.2f} s, {n / t_ours:,.0f} elements/s, peak {m_ours / 2**20:.1f} MiB")
    print(f"Pillow open + PNG re-encode:     {t_pil:.2f} s, {n / t_pil:,.0f} elements/s, peak {m_pil / 2**20:.1f} MiB")
    print(f"ratio (pipeline / Pillow alone): {t_ours / t_pil:.2f}")


if __name__ == "__main__":
    main()
