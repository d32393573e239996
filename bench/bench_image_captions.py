"""Image captions: python bench/bench_image_captions.py [images] [latency_ms] [limits...].

`images` image elements (default 500) on 50 pages captioned by the image
caption generator with a scripted converter that answers each image after
`latency_ms` (default 50), at each concurrency limit (default 1 and 100):
the wall time against the ideal (ceil(images / limit) x latency), the
overhead per image and the most conversions the converter saw in flight.
"""

from __future__ import annotations

import math
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from vorn_multimodal.testing import ScriptedImageToCaption  # noqa: E402
from vorn_tavrine.data_generator.image_data_generator import ImageCaptionDataGenerator  # noqa: E402

META = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def make_elements(images: int, pages: int = 50) -> list[dict]:
    elements = []
    for page in range(1, pages + 1):
        media = [{"media_id": f"page-{page}", "media_type": "image", "media_content_type": "base64",
                  "media_content": f"page image {page}"}]
        elements.append({"text": f"Page {page}\n\nBody of page {page}.", "structure": "page",
                         "metadata": {**META, "page_number": page, "media": media}})
    for i in range(images):
        media = [{"media_id": f"img-{i}", "media_type": "image", "media_content_type": "base64",
                  "media_content": f"image {i}"}]
        elements.append({"text": "", "structure": "image",
                         "metadata": {**META, "page_number": i % pages + 1, "media": media}})
        elements.append({"text": f"Paragraph {i}", "structure": "paragraph", "metadata": dict(META)})
    return elements


def main() -> None:
    images = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    latency = (int(sys.argv[2]) if len(sys.argv) > 2 else 50) / 1000
    limits = [int(a) for a in sys.argv[3:]] or [1, 100]
    elements = make_elements(images)
    print(f"{images} images, converter latency {latency * 1e3:.0f} ms")
    for limit in limits:
        converter = ScriptedImageToCaption("A caption\nAnother", delay=latency)
        generator = ImageCaptionDataGenerator(converter)
        start = time.perf_counter()
        result = generator.generate(elements, element_processing_limit=limit, use_image_text_as_context=True)
        wall = time.perf_counter() - start
        assert len(result) == len(elements) and len(converter.calls) == images
        ideal = math.ceil(images / limit) * latency
        print(f"limit {limit:>4}: wall {wall:7.3f} s, ideal {ideal:7.3f} s, ratio {wall / ideal:5.3f}, "
              f"overhead {(wall - ideal) / images * 1e6:7.1f} us/image, in flight at most {converter.max_in_flight}")


if __name__ == "__main__":
    main()
