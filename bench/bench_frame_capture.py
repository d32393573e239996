"""Frame capture: python bench/bench_frame_capture.py [frames] [repeats].

`extract_video_frame_at_timestamp` on 100 times (by default) spread over a
generated 10-minute video (VP8 in WebM, 320 x 240 at 10 frames per second,
a keyframe every 2 s), as PNG and as JPEG, beside a plain PyGObject loop
that builds the same pipeline and makes the same seeks and pulls (the
engine floor): best of the repeats for each, and their ratio. Both give
the same bytes, which the script checks. The video is made once with
gst-launch-1.0 into bench/out/.
"""

from __future__ import annotations

import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402,F401

from timing import best_of  # noqa: E402
from vorn_tavrine.loader.video.video_loader_utils import extract_video_frame_at_timestamp  # noqa: E402

OUT = Path(__file__).resolve().parent / "out"
MINUTES = 10
FPS = 10


def make_video() -> str:
    OUT.mkdir(exist_ok=True)
    path = OUT / "ten_minutes.webm"
    if path.exists():
        return str(path)
    partial = path.with_name(path.name + ".part")
    frames = MINUTES * 60 * FPS
    subprocess.run(
        [shutil.which("gst-launch-1.0"), "-q", "videotestsrc", f"num-buffers={frames}", "pattern=ball", "!",
         f"video/x-raw,width=320,height=240,framerate={FPS}/1", "!", "vp8enc", "deadline=1",
         f"keyframe-max-dist={2 * FPS}", "!", "webmmux", "!", "filesink", f"location={partial}"],
        check=True)
    partial.rename(path)
    return str(path)


def floor(video: str, timestamps: list[float], encoder: str) -> list[bytes]:
    """The same pipeline, seeks and pulls written directly in PyGObject."""

    def wait(pipeline, bus):
        outcome = pipeline.get_state(10 * Gst.SECOND)[0]
        if outcome == Gst.StateChangeReturn.ASYNC:
            outcome = pipeline.get_state(10 * Gst.SECOND)[0]
        if outcome == Gst.StateChangeReturn.FAILURE:
            raise RuntimeError("state change failed")

    playbin = Gst.ElementFactory.make("playbin", "playbin")
    sink_bin = Gst.parse_bin_from_description(
        f"videoconvert ! {encoder} ! appsink name=appsink emit-signals=true sync=false max-buffers=1 drop=true", True)
    appsink = sink_bin.get_by_name("appsink")
    playbin.set_property("uri", Gst.filename_to_uri(os.path.abspath(video)))
    playbin.set_property("video-sink", sink_bin)
    playbin.set_property("flags", 1)
    bus = playbin.get_bus()
    try:
        playbin.set_state(Gst.State.PAUSED)
        wait(playbin, bus)
        positions: dict[float, list[int]] = {}
        for i, ts in enumerate(timestamps):
            positions.setdefault(ts, []).append(i)
        results: dict[int, bytes] = {}
        for ts in sorted(positions):
            playbin.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT, int(ts * Gst.SECOND))
            wait(playbin, bus)
            sample = appsink.try_pull_preroll(2 * Gst.SECOND) or appsink.try_pull_sample(2 * Gst.SECOND)
            buffer = sample.get_buffer()
            ok, info = buffer.map(Gst.MapFlags.READ)
            try:
                frame = bytes(info.data)
            finally:
                buffer.unmap(info)
            for i in positions[ts]:
                results[i] = frame
        return [results[i] for i in range(len(timestamps))]
    finally:
        playbin.set_state(Gst.State.NULL)


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    Gst.init(None)
    video = make_video()
    rng = random.Random(7)
    timestamps = [round(rng.uniform(0, MINUTES * 60 - 5), 3) for _ in range(count)]
    print(f"video {video} ({os.path.getsize(video) / 1e6:.1f} MB), {count} timestamps, best of {repeats}")
    for output_format, encoder in (("PNG", "pngenc"), ("JPEG", "jpegenc")):
        # Interleaved, so that a busy moment of the machine hits both alike.
        ours_best = floor_best = float("inf")
        ours = base = None
        for _ in range(repeats):
            t, ours = best_of(1, lambda: extract_video_frame_at_timestamp(video, timestamps, output_format))
            ours_best = min(ours_best, t)
            t, base = best_of(1, lambda: floor(video, timestamps, encoder))
            floor_best = min(floor_best, t)
        assert ours == base, "the two captures differ"
        size = sum(len(f) for f in ours) / len(ours)
        print(f"{output_format:4}: library {ours_best:.3f} s ({ours_best / count * 1e3:.1f} ms/frame), "
              f"PyGObject loop {floor_best:.3f} s, ratio {ours_best / floor_best:.2f} (mean frame {size / 1e3:.1f} kB)")


if __name__ == "__main__":
    main()
