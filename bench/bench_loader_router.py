"""The loader router over 10,000 local files of mixed kinds (document names,
JSON files of the six kinds, text, PNG, WAV, MP4 and binary files):
decisions per second, and the share of the time spent in each probe (audio,
video, image, text) and in the JSON classification.

    PYTHONPATH=build/dev:platform python bench/bench_loader_router.py [files]
"""
from __future__ import annotations

import collections
import io
import json
import struct
import sys
import time
import wave
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT = HERE / "out" / "router_files"
sys.path.insert(0, str(HERE.parent / "tests"))

META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def wav_bytes():
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", (i * 700) % 30000) for i in range(1600)))
    return buf.getvalue()


def png_bytes():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + b"\x00\x00\xff" * 16 for _ in range(16))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def kinds():
    from gst_media import make

    mp4 = make(HERE / "out", "v.mp4").read_bytes()
    elements = json.dumps([{"text": f"t{i}", "structure": "paragraph", "metadata": META} for i in range(20)])
    return [
        # (weight, extension, content)
        (4, "pdf", b"%PDF-1.7"), (2, "docx", b"PK"), (1, "xlsx", b"PK"), (2, "html", b"<p>"), (1, "csv", b"a,b"),
        (4, "json", elements.encode()),
        (1, "json", json.dumps({"data": [{"a": 1}], "metadata": {"page": 1, "page_size": 1, "total_pages": 1,
                                                                 "total_items": 1, "source_integrity": []}}).encode()),
        (1, "json", json.dumps({"source": "u", "metadata": {}, "fetched_at": "2025", "markdown": "m",
                                "json": {}, "html": None}).encode()),
        (1, "json", json.dumps({"documentId": "d", "body": {"content": []}}).encode()),
        (4, "txt", "plain text, ünïcode\n".encode() * 40), (2, "md", b"# Title\n\ntext\n" * 40),
        (3, "png", png_bytes()), (2, "wav", wav_bytes()), (2, "mp4", mp4),
        (2, "bin", bytes((i * 97 + 13) % 256 for i in range(4096))),
    ]


def make_files(count: int) -> list[str]:
    OUT.mkdir(parents=True, exist_ok=True)
    table = kinds()
    total = sum(w for w, _, _ in table)
    paths = []
    for n, (weight, ext, content) in enumerate(table):
        for i in range(count * weight // total):
            path = OUT / f"k{n}-{i}.{ext}"
            if not path.exists():
                path.write_bytes(content)
            paths.append(str(path))
    return paths


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    paths = make_files(count)
    import vorn_tavrine.orv_router.loader_router as module
    from vorn_tavrine.orv_router import LoaderRouter

    router = LoaderRouter()
    spent = collections.Counter()

    def timed(name, fn):
        def run(*args):
            start = time.perf_counter()
            try:
                return fn(*args)
            finally:
                spent[name] += time.perf_counter() - start

        return run

    # Untimed warm-up: libmagic's database and GStreamer are loaded once per process.
    for p in paths[:50]:
        router.route(p)
    module.get_audio_from_file_path = timed("audio probe", module.get_audio_from_file_path)
    module.is_supported_video_file = timed("video probe", module.is_supported_video_file)
    router.image_loader.is_image_file = timed("image probe", router.image_loader.is_image_file)
    router.txt_loader.is_text_file = timed("text probe", router.txt_loader.is_text_file)
    router._determine_json_loader_type = timed("JSON classification", router._determine_json_loader_type)
    import logging

    logging.disable(logging.INFO)  # the probes' own info lines
    results = collections.Counter()
    start = time.perf_counter()
    for p in paths:
        results[router.route(p)["loader_type"].value] += 1
    elapsed = time.perf_counter() - start
    print(f"{len(paths)} files in {elapsed:.2f} s: {len(paths) / elapsed:,.0f} decisions per second")
    for name, seconds in spent.most_common():
        print(f"  {name:<20} {seconds:6.2f} s  {100 * seconds / elapsed:5.1f} %")
    rest = elapsed - sum(spent.values())
    print(f"  {'the rest':<20} {rest:6.2f} s  {100 * rest / elapsed:5.1f} %")
    print("  kinds:", dict(results.most_common()))


if __name__ == "__main__":
    main()
