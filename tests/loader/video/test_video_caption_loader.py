"""The video caption loader: segment and whole-video elements, keyframe media,
the one-call capture and what a time that cannot be captured costs, options,
errors; and the real frame capture on short videos made with GStreamer."""

from __future__ import annotations

import base64
import io
import logging
import shutil
import subprocess
import types
from unittest import mock

import pytest
from PIL import Image
from vorn_multimodal.modality_converter.schema import Segment, TextResult
from vorn_multimodal.modality_converter.video_to_text.video_to_caption import BaseVideoToCaption
from vorn_multimodal.testing import ScriptedVideoToCaption

from vorn_tavrine.loader.video import video_caption_loader
from vorn_tavrine.loader.video.video_caption_loader import VideoCaptionLoader

EXTRACTOR = "vorn_tavrine.loader.video.video_caption_loader.extract_video_frame_at_timestamp"
SPEC_WARNING = "Failed to extract frames for video segments: "


def png(ts: float) -> bytes:
    """A tiny PNG whose red channel tells the time it stands for."""
    out = io.BytesIO()
    Image.new("RGB", (2, 2), (int(ts * 10) % 256, 7, 9)).save(out, "PNG")
    return out.getvalue()


def red_of(media: dict) -> int:
    return Image.open(io.BytesIO(base64.b64decode(media["media_content"]))).getpixel((0, 0))[0]


class Extractor:
    """Stands in for the frame capture: a PNG per time, or an error for the
    times in `fails` (as the capture fails on the first time it cannot take)."""

    def __init__(self, fails=(), error=None):
        self.fails = set(fails)
        self.error = error
        self.calls: list[list] = []

    def __call__(self, video_source, timestamps, output_format="PNG"):
        assert output_format == "PNG"
        self.calls.append(list(timestamps))
        self.source = video_source
        if self.error is not None:
            raise self.error
        for ts in timestamps:
            if ts in self.fails:
                raise ValueError(f"No frame available at {ts}s")
        return [png(ts) for ts in timestamps]


def seg(*times, captions=("caption",)):
    return {"start_time": 0.0, "end_time": 1.0, "segment_caption": list(captions),
            "keyframes": [{"time_offset": t} for t in times]}


def converter(*segments, summary="A video."):
    return ScriptedVideoToCaption.of(summary, list(segments))


THREE = [seg(0.5, 1.0, captions=("a", "b")), seg(2.0, 2.5, captions=("c",)), seg(3.0, 3.5, captions=("d", "e"))]


@pytest.fixture
def video(tmp_path):
    path = tmp_path / "clip.webm"
    path.write_bytes(b"not read by the stand-in extractor")
    return str(path)


def load(conv, video, extractor, **kwargs):
    with mock.patch(EXTRACTOR, extractor):
        return VideoCaptionLoader(conv).load(video, **kwargs)


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


def test_constructor_keeps_its_settings():
    conv = converter()
    loader = VideoCaptionLoader(conv)
    assert vars(loader) == {"video_to_caption": conv, "segment_level_elements": False, "logger": loader.logger}
    assert loader.logger.name == "VideoCaptionLoader"
    sub = type("MyCaptions", (VideoCaptionLoader,), {})(conv, segment_level_elements=True)
    assert sub.segment_level_elements is True and sub.logger.name == "MyCaptions"


def test_segment_level_elements(video):
    conv = converter(*THREE)
    extractor = Extractor()
    elements = load(conv, video, extractor, segment_level_elements=True)
    assert extractor.calls == [[0.5, 1.0, 2.0, 2.5, 3.0, 3.5]] and extractor.source == video
    assert [e["text"] for e in elements] == ["a b", "c", "d e"]
    segments = conv.result.metadata["segments"]
    ids = set()
    for element, segment, times in zip(elements, segments, [(0.5, 1.0), (2.0, 2.5), (3.0, 3.5)]):
        assert element["structure"] == "video"
        md = element["metadata"]
        assert list(md) == ["source", "source_type", "loaded_datetime", "video_summary", "segments", "media"]
        assert md["source"] == "clip.webm" and md["source_type"] == "video" and md["video_summary"] == "A video."
        assert md["segments"] == [segment.model_dump()]
        assert [red_of(m) for m in md["media"]] == [int(t * 10) for t in times]
        for m in md["media"]:
            assert m["media_type"] == "image" and m["media_content_type"] == "base64"
            assert "\n" not in m["media_content"] and not m["media_content"].startswith("data:")
            ids.add(m["media_id"])
        assert "[" not in element["text"]
    assert len(ids) == 6
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1


def test_whole_video_element(video):
    conv = converter(*THREE, summary="The whole story.")
    [element] = load(conv, video, Extractor())
    assert element["text"] == "The whole story." and element["structure"] == "video"
    md = element["metadata"]
    assert md["video_summary"] == "The whole story."
    assert md["segments"] == [s.model_dump() for s in conv.result.metadata["segments"]]
    assert [red_of(m) for m in md["media"]] == [5, 10, 20, 25, 30, 35]


@pytest.mark.parametrize("segments", [
    [seg(), seg()],
    [{"segment_caption": ["x"], "keyframes": None}, seg()],
    [seg(-1.0), seg(-0.5, -2)],
], ids=["no keyframes", "keyframes null", "only negative times"])
def test_nothing_to_capture_calls_no_extractor(video, caplog, segments):
    extractor = Extractor()
    with caplog.at_level(logging.DEBUG):
        elements = load(converter(*segments), video, extractor, segment_level_elements=True)
    assert extractor.calls == []
    assert [e["metadata"]["media"] for e in elements] == [[], []]
    assert warnings_of(caplog) == []


def test_negative_time_is_skipped_and_time_zero_captured(video):
    extractor = Extractor()
    elements = load(converter(seg(-1.0, 0, 0.5), seg(2.0)), video, extractor, segment_level_elements=True)
    assert extractor.calls == [[0, 0.5, 2.0]]
    assert [[red_of(m) for m in e["metadata"]["media"]] for e in elements] == [[0, 5], [20]]


def test_shared_time_gives_each_segment_its_own_record(video):
    elements = load(converter(seg(1.0), seg(1.0)), video, Extractor(), segment_level_elements=True)
    [a], [b] = (e["metadata"]["media"] for e in elements)
    assert a["media_id"] != b["media_id"] and a["media_content"] == b["media_content"]


# ------------------------------------------------ a time that cannot be captured --


def test_time_that_cannot_be_captured_costs_only_its_segments(video, caplog):
    extractor = Extractor(fails={99.0})
    with caplog.at_level(logging.WARNING):
        elements = load(converter(seg(0.5, 1.0), seg(2.0), seg(1.0, 99.0)), video, extractor,
                        segment_level_elements=True)
    # One call for all times, then each distinct time on its own.
    assert extractor.calls == [[0.5, 1.0, 2.0, 1.0, 99.0], [0.5], [1.0], [2.0], [99.0]]
    assert [[red_of(m) for m in e["metadata"]["media"]] for e in elements] == [[5, 10], [20], []]
    assert [e["text"] for e in elements] == ["caption"] * 3
    assert warnings_of(caplog) == [
        SPEC_WARNING + "No frame available at 99.0s",
        "Failed to extract frame at 99.0s; video segments [2] carry no keyframe images: "
        "No frame available at 99.0s",
    ]


def test_failing_time_shared_by_segments_is_named_once(video, caplog):
    with caplog.at_level(logging.WARNING):
        [element] = load(converter(seg(7.0), seg(1.0), seg(7.0, 2.0)), video, Extractor(fails={7.0}))
    # Whole video: the media of the segment that could be captured, alone.
    assert [red_of(m) for m in element["metadata"]["media"]] == [10]
    assert len(element["metadata"]["segments"]) == 3
    assert warnings_of(caplog)[1:] == [
        "Failed to extract frame at 7.0s; video segments [0, 2] carry no keyframe images: No frame available at 7.0s"]


@pytest.mark.parametrize("error, calls", [
    (RuntimeError("Could not build the pipeline"), 3),
    (ValueError("Video file not found: clip.webm"), 3),
    (ImportError("PyGObject + GStreamer required"), 1),
], ids=["pipeline failure", "missing file", "no bindings"])
def test_extractor_failing_everywhere_leaves_every_segment_without_media(video, caplog, error, calls):
    extractor = Extractor(error=error)
    with caplog.at_level(logging.WARNING):
        elements = load(converter(seg(1.0), seg(2.0, 1.0), seg()), video, extractor, segment_level_elements=True)
    assert len(extractor.calls) == calls
    assert [e["metadata"]["media"] for e in elements] == [[], [], []]
    assert [e["text"] for e in elements] == ["caption"] * 3
    assert warnings_of(caplog)[0] == SPEC_WARNING + str(error)


def test_interrupt_from_the_extractor_propagates(video):
    with pytest.raises(KeyboardInterrupt):
        load(converter(seg(1.0)), video, Extractor(error=KeyboardInterrupt()))


def test_capture_of_one_time_giving_nothing_counts_as_failed(video, caplog):
    def extractor(video_source, timestamps, output_format="PNG"):
        if len(timestamps) > 1:
            raise ValueError("No frame available at 2.0s")
        return [] if timestamps == [2.0] else [png(timestamps[0])]

    with caplog.at_level(logging.WARNING):
        elements = load(converter(seg(1.0), seg(2.0)), video, extractor, segment_level_elements=True)
    assert [len(e["metadata"]["media"]) for e in elements] == [1, 0]
    assert "2.0s" in warnings_of(caplog)[1]


def test_process_frame_results_pairs_and_cuts():
    loader = VideoCaptionLoader(converter())
    runs = loader._process_frame_results([png(1), png(2), png(3)], [1, 2, 3, 4], [2, 0, 3])
    assert [[red_of(m.model_dump()) for m in run] for run in runs] == [[10, 20], [], [30]]
    with pytest.raises(ValueError, match="negative"):
        loader._process_frame_results([png(1)], [1], [-1])


# ------------------------------------------------------------------ options --


def test_no_segments(video, caplog):
    with caplog.at_level(logging.INFO):
        assert load(converter(), video, Extractor(), segment_level_elements=True) == []
    assert "Video caption pipeline completed. Total elements: 0" in caplog.text
    [element] = load(converter(summary="Empty."), video, Extractor())
    assert element["text"] == "Empty."
    assert element["metadata"]["segments"] == [] and element["metadata"]["media"] == []


def test_empty_captions_give_empty_text(video):
    [element] = load(converter(seg(captions=())), video, Extractor(), segment_level_elements=True)
    assert element["text"] == ""


@pytest.mark.parametrize("default, options, count", [
    (True, {"segment_level_elements": None}, 1),
    (True, {}, 2),
    (False, {"segment_level_elements": 1}, 2),
    (False, {"segment_level_elements": ""}, 1),
])
def test_output_mode(video, default, options, count):
    with mock.patch(EXTRACTOR, Extractor()):
        loader = VideoCaptionLoader(converter(seg(), seg()), segment_level_elements=default)
        assert len(loader.load(video, **options)) == count


@pytest.mark.parametrize("original_source, recorded", [
    ("Meeting recording.webm", "Meeting recording.webm"),
    ("", "clip.webm"),
    (None, "clip.webm"),
])
def test_original_source_names_the_metadata_only(video, original_source, recorded):
    extractor = Extractor()
    [element] = load(converter(seg(1.0)), video, extractor, original_source=original_source)
    assert element["metadata"]["source"] == recorded
    assert extractor.source == video


def test_earlier_elements_and_other_options_are_ignored(video):
    earlier = [{"text": "earlier", "structure": "paragraph", "metadata": {}}]
    elements = load(converter(seg()), video, Extractor(), loaded_elements=earlier, colour="blue")
    assert [e["text"] for e in elements] == ["A video."]


def test_progress_lines(video, caplog):
    with caplog.at_level(logging.INFO):
        load(converter(seg(), seg()), video, Extractor(), segment_level_elements=True)
    infos = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO and r.name == "VideoCaptionLoader"]
    assert infos == [f"Starting video caption pipeline for: {video}", "Converting video to captions...",
                     "Converting video segments to elements...", "Video caption pipeline completed. Total elements: 2"]


class _Answer(BaseVideoToCaption):
    def __init__(self, result):
        self.result = result

    async def convert(self, source, **kwargs):
        return self.result


@pytest.mark.parametrize("result, error", [
    (TextResult(result="s", metadata={}), KeyError),
    (types.SimpleNamespace(result="s", metadata=None), TypeError),
    (types.SimpleNamespace(result="s", metadata={"segments": [{"segment_caption": "not a list"}]}), ValueError),
])
def test_bad_converter_results_fail(video, result, error):
    extractor = Extractor()
    with pytest.raises(error):
        load(_Answer(result), video, extractor)
    assert extractor.calls == []


def test_converter_error_propagates_before_any_capture(video):
    extractor = Extractor()
    with pytest.raises(ConnectionError, match="offline"):
        load(ScriptedVideoToCaption(ConnectionError("offline")), video, extractor)
    assert extractor.calls == []


def test_bridge_is_read_from_the_module(video):
    real = video_caption_loader.syncify
    bridged = []

    def syncify(fn):
        bridged.append(fn)
        return real(fn)

    conv = converter(seg(1.0))
    with mock.patch.object(video_caption_loader, "syncify", syncify):
        load(conv, video, Extractor())
    assert bridged == [conv.convert]


# ------------------------------------------------------- real frame capture --

needs_gstreamer = pytest.mark.skipif(shutil.which("gst-launch-1.0") is None, reason="GStreamer tools missing")


def gst(*pipeline: str) -> None:
    subprocess.run(["gst-launch-1.0", "-q", *pipeline], check=True, timeout=60, capture_output=True)


@pytest.fixture(scope="module")
def real_video(tmp_path_factory):
    """Two seconds of test pattern, 160x120 at 25 frames a second, VP8 in WebM,
    a key frame every 10 frames."""
    path = tmp_path_factory.mktemp("video") / "pattern.webm"
    gst("videotestsrc", "num-buffers=50", "pattern=ball", "!", "video/x-raw,width=160,height=120,framerate=25/1",
        "!", "vp8enc", "keyframe-max-dist=10", "deadline=1", "!", "webmmux", "!", "filesink", f"location={path}")
    return str(path)


@needs_gstreamer
def test_real_capture_of_every_keyframe(real_video):
    conv = converter(seg(0.0, 0.4), seg(1.2), summary="Ball.")
    elements = VideoCaptionLoader(conv, segment_level_elements=True).load(real_video)
    assert [len(e["metadata"]["media"]) for e in elements] == [2, 1]
    for element in elements:
        for m in element["metadata"]["media"]:
            image = Image.open(io.BytesIO(base64.b64decode(m["media_content"])))
            assert image.format == "PNG" and image.size == (160, 120)


def real_pngs(element):
    images = [Image.open(io.BytesIO(base64.b64decode(m["media_content"]))) for m in element["metadata"]["media"]]
    assert all(image.format == "PNG" and image.size == (160, 120) for image in images)
    return len(images)


@needs_gstreamer
def test_real_capture_with_a_time_past_the_end(real_video, caplog):
    conv = converter(seg(0.0, 0.8), seg(1.6), seg(1.0, 30.0))
    with caplog.at_level(logging.WARNING):
        elements = VideoCaptionLoader(conv, segment_level_elements=True).load(real_video)
    # The seek past the end may land on the last key frame; whether or not it
    # does, the segments within the video keep their frames.
    counts = [real_pngs(e) for e in elements]
    assert counts[:2] == [2, 1] and counts[2] in (0, 2)
    if counts[2] == 0:
        assert any("30.0s" in w and "[2]" in w for w in warnings_of(caplog))


@needs_gstreamer
def test_real_capture_when_one_time_cannot_be_captured(real_video, caplog):
    """The real capture, refusing the times past the video's two seconds."""
    capture = video_caption_loader.extract_video_frame_at_timestamp
    calls = []

    def within_the_video(video_source, timestamps, output_format="PNG"):
        calls.append(list(timestamps))
        for ts in timestamps:
            if ts > 2.0:
                raise ValueError(f"No frame available at {ts}s")
        return capture(video_source, timestamps, output_format)

    conv = converter(seg(0.0, 0.8), seg(1.6), seg(1.0, 30.0), seg(0.4))
    with mock.patch(EXTRACTOR, within_the_video), caplog.at_level(logging.WARNING):
        elements = VideoCaptionLoader(conv, segment_level_elements=True).load(real_video)
    assert [real_pngs(e) for e in elements] == [2, 1, 0, 1]
    assert len(calls) == 1 + 6  # all at once, then the six distinct times
    assert warnings_of(caplog) == [
        SPEC_WARNING + "No frame available at 30.0s",
        "Failed to extract frame at 30.0s; video segments [2] carry no keyframe images: No frame available at 30.0s"]
    with mock.patch(EXTRACTOR, within_the_video):
        [whole] = VideoCaptionLoader(conv).load(real_video)
    assert real_pngs(whole) == 4


@needs_gstreamer
@pytest.mark.parametrize("make", ["truncated", "audio only", "not a video"])
def test_real_capture_of_a_bad_file_falls_back(tmp_path, real_video, caplog, make):
    path = tmp_path / "bad.webm"
    if make == "truncated":
        data = open(real_video, "rb").read()
        path.write_bytes(data[: len(data) // 3])
    elif make == "audio only":
        path = tmp_path / "sound.ogg"
        gst("audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", "vorbisenc", "!", "oggmux", "!", "filesink",
            f"location={path}")
    else:
        path.write_bytes(b"\x1aE\xdf\xa3 not really a video" * 10)
    conv = converter(seg(0.0), seg(1.9), seg(5.0))
    with caplog.at_level(logging.WARNING):
        elements = VideoCaptionLoader(conv, segment_level_elements=True).load(str(path))
    assert [e["text"] for e in elements] == ["caption"] * 3
    counts = [real_pngs(e) for e in elements]
    if make == "truncated":
        # What the cut file still holds is captured; the rest goes without.
        assert counts[0] == 1 and set(counts) <= {0, 1}
    else:
        assert counts == [0, 0, 0]
        assert warnings_of(caplog)[0].startswith(SPEC_WARNING)
