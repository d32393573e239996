"""Video utilities: GStreamer start-up, the video file check and the frame
capture, run on short videos that GStreamer itself makes."""

from __future__ import annotations

import io
import logging
import os
import re
import threading
from unittest import mock

import pytest
from PIL import Image

import vorn_tavrine.loader.video.video_loader_utils as vlu
from capped import assert_survives, run_capped
from gst_media import make

Gst = vlu.Gst
MODULE = "vorn_tavrine.loader.video.video_loader_utils"


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    folder = tmp_path_factory.mktemp("gst_media")
    return lambda name: str(make(folder, name))


def _decoded(frame: bytes) -> Image.Image:
    image = Image.open(io.BytesIO(frame))
    image.load()
    return image


# ----------------------------------------------------------------- start-up --


def test_module_names_and_constants():
    names = list(vars(vlu))
    start = names.index("logger")
    assert names[start:start + 7] == ["logger", "_GSTREAMER_AVAILABLE", "gi", "Gst", "DEFAULT_SAMPLE_RATE",
                                      "AUDIO_NORMALIZATION_FACTOR", "PCM_16_MAX_VALUE"]
    assert vlu._GSTREAMER_AVAILABLE is True
    assert vlu.logger.name == MODULE
    assert (vlu.DEFAULT_SAMPLE_RATE, vlu.AUDIO_NORMALIZATION_FACTOR, vlu.PCM_16_MAX_VALUE,
            vlu.INT16_TO_FLOAT_DIVISOR, vlu.GSTREAMER_MAX_BUFFERS) == (16000, 0.95, 32767, 32768.0, 1000)
    assert isinstance(vlu.INT16_TO_FLOAT_DIVISOR, float) and isinstance(vlu.AUDIO_NORMALIZATION_FACTOR, float)
    assert vlu._FORMAT_TO_ENCODER == {"PNG": "pngenc", "JPEG": "jpegenc", "JPG": "jpegenc"}
    assert list(vlu._FORMAT_TO_ENCODER) == ["PNG", "JPEG", "JPG"]
    assert Gst.is_initialized()
    assert vlu._check_gstreamer_availability() is None
    assert names.index("_check_gstreamer_availability") < names.index("_FORMAT_TO_ENCODER") \
        < names.index("_validate_output_format")


def test_supported_types_are_the_checks_own_set():
    assert vlu.is_supported_video_file.SUPPORTED_VIDEO_MIME_TYPES == {
        "video/mp4", "video/mpeg", "video/quicktime", "video/x-msvideo", "video/x-matroska", "video/webm",
        "video/x-ms-wmv", "video/x-ms-asf", "video/x-flv", "video/3gpp", "video/mp2t", "video/ogg",
        "application/ogg"}
    assert not hasattr(vlu, "SUPPORTED_VIDEO_MIME_TYPES")


@pytest.mark.parametrize("setup, cause", [
    ("sys.modules['gi'] = None", ImportError),
    ("import gi\n"
     "def refuse(namespace, version):\n"
     "    raise ValueError(f'Namespace {namespace} not available for version {version}')\n"
     "gi.require_version = refuse", ValueError),
])
def test_start_up_failure_is_an_import_error_after_one_log_line(setup, cause):
    result = run_capped(f"""
        import logging, sys
        logging.basicConfig(level=logging.DEBUG, format="%(levelname)s %(name)s %(message)s", stream=sys.stdout)
        {setup.replace(chr(10), chr(10) + ' ' * 8)}
        try:
            import vorn_tavrine.loader.video.video_loader_utils
        except ImportError as e:
            print("RAISED", isinstance(e.__cause__, {cause.__name__}), str(e).startswith("GStreamer is required but not available."))
            print("HINT", "GStreamer" in str(e), "introspection" in str(e), "libraries" in str(e))
            print("LOADED", "{MODULE}" in sys.modules)
    """, timeout=60)
    assert_survives(result)
    lines = result.stdout.splitlines()
    errors = [line for line in lines if line.startswith("ERROR ")]
    assert len(errors) == 1 and errors[0].startswith(f"ERROR {MODULE} GStreamer not available: ")
    assert "RAISED True True" in lines
    assert "HINT True True True" in lines
    assert "LOADED False" in lines


def test_a_failed_start_up_is_tried_again_on_the_next_import():
    result = run_capped(f"""
        import sys
        sys.modules['gi'] = None
        try:
            import {MODULE}
        except ImportError:
            pass
        del sys.modules['gi']
        import {MODULE} as m
        print("OK", m._GSTREAMER_AVAILABLE, m.Gst.is_initialized())
    """, timeout=60)
    assert_survives(result)
    assert "OK True True" in result.stdout, result.stderr[-2000:]


# ------------------------------------------------------------ the file check --


def test_video_files_are_recognised_by_content(media, tmp_path, caplog):
    renamed = tmp_path / "clip.bin"
    renamed.write_bytes(open(media("v.mp4"), "rb").read())
    text_named_mp4 = tmp_path / "notes.mp4"
    text_named_mp4.write_text("just some text\n")
    # A header-only Ogg page of a Kate stream: libmagic's generic Ogg type.
    generic_ogg = tmp_path / "stream.ogg"
    generic_ogg.write_bytes(b"OggS\x00\x02" + bytes(22) + b"\x80kate\x00\x00\x00" + bytes(64))
    cases = [
        (media("av.webm"), True), (media("pcm.mkv"), True), (str(renamed), True), (media("av.ogv"), True),
        (str(generic_ogg), True), (media("a.ogg"), False), (str(text_named_mp4), False), (str(tmp_path), False),
    ]
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        assert [vlu.is_supported_video_file(path) for path, _ in cases] == [want for _, want in cases]
    messages = [r.getMessage() for r in caplog.records if r.name == MODULE]
    assert f"File {renamed} has supported video MIME type: video/mp4" in messages
    assert f"File {text_named_mp4} has MIME type: text/plain which is not supported" in messages
    assert f"File {generic_ogg} has supported video MIME type: application/ogg" in messages


def test_a_missing_path_is_false_with_the_reason(tmp_path, caplog):
    missing = str(tmp_path / "absent.mp4")
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        assert vlu.is_supported_video_file(missing) is False
    (message,) = [r.getMessage() for r in caplog.records if r.name == MODULE]
    assert message.startswith(f"Failed to validate video file {missing}: ")


@pytest.mark.parametrize("mime, want", [
    ("video/mp4", True), ("application/ogg", True), ("video/x-m4v", False), ("audio/mp4", False),
    ("VIDEO/MP4", False), ("video/mp4; charset=binary", False),
])
def test_the_type_match_is_exact(mime, want, tmp_path):
    with mock.patch(f"{MODULE}.magic") as magic:
        magic.from_file.return_value = mime
        assert vlu.is_supported_video_file(str(tmp_path)) is want
    magic.from_file.assert_called_once_with(str(tmp_path), mime=True)


def test_a_fifo_is_false_without_waiting_for_a_writer(tmp_path, caplog):
    fifo = str(tmp_path / "pipe.mp4")
    os.mkfifo(fifo)
    answers = []
    probe = threading.Thread(target=lambda: answers.append(vlu.is_supported_video_file(fifo)), daemon=True)
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        probe.start()
        probe.join(20)
    if probe.is_alive():  # let the blocked open return before failing
        with open(fifo, "wb"):
            pass
        pytest.fail("the check waited for a writer on the FIFO")
    assert answers == [False]
    assert f"Failed to validate video file {fifo}: " in caplog.text and "not a regular file" in caplog.text


def test_a_libmagic_failure_is_false():
    with mock.patch(f"{MODULE}.magic") as magic:
        magic.from_file.side_effect = RuntimeError("magic database broken")
        assert vlu.is_supported_video_file("x") is False


# ---------------------------------------------------------- the frame capture --


@pytest.mark.parametrize("name", ["av.webm", "pcm.mkv", "v.webm", "v.mp4", "av.ogv"])
@pytest.mark.parametrize("output_format, image_format", [("PNG", "PNG"), ("jpeg", "JPEG"), ("Jpg", "JPEG")])
def test_frames_decode_at_the_stream_size(media, name, output_format, image_format):
    frames = vlu.extract_video_frame_at_timestamp(media(name), [0, 2.5], output_format)
    assert len(frames) == 2 and all(isinstance(f, bytes) for f in frames)
    for frame in frames:
        image = _decoded(frame)
        assert image.format == image_format and image.size == (160, 120)


def test_repeated_times_are_captured_once_in_ascending_order(media):
    original = vlu._extract_frame_at_seek_position
    seen = []

    def record(pipeline, appsink, bus, ts):
        seen.append(ts)
        return original(pipeline, appsink, bus, ts)

    with mock.patch(f"{MODULE}._extract_frame_at_seek_position", side_effect=record):
        frames = vlu.extract_video_frame_at_timestamp(media("av.webm"), [5.0, 1.0, 5, 0.0, 1])
    assert seen == [0.0, 1.0, 5.0]
    assert type(seen[2]) is float  # the value that came first
    assert frames[0] is frames[2] and frames[1] is frames[4]
    assert len({frames[0], frames[1], frames[3]}) == 3  # the ball has moved
    for frame in frames:
        assert _decoded(frame).size == (160, 120)


def test_frames_match_their_times(media):
    """Every frame is a keyframe, so each time gives the frame shown then."""
    times = [0.0, 0.5, 1.0, 2.0, 4.5]
    batch = vlu.extract_video_frame_at_timestamp(media("v.webm"), times)
    one_by_one = [vlu.extract_video_frame_at_timestamp(media("v.webm"), [t])[0] for t in reversed(times)]
    assert batch == one_by_one[::-1]
    assert len(set(batch)) == len(times)


def test_no_times_give_an_empty_list_after_the_preroll(media):
    with mock.patch(f"{MODULE}._wait_for_pipeline_state", wraps=vlu._wait_for_pipeline_state) as wait:
        assert vlu.extract_video_frame_at_timestamp(media("v.webm"), []) == []
    assert wait.call_count == 1


def test_a_generator_of_times_works(media):
    frames = vlu.extract_video_frame_at_timestamp(media("v.webm"), (t for t in (1.0, 0.0)))
    assert len(frames) == 2 and frames[0] != frames[1]


def test_a_relative_path_and_unusual_names(media, tmp_path, monkeypatch):
    odd = tmp_path / "a b#c?d%41 é.webm"
    odd.write_bytes(open(media("v.webm"), "rb").read())
    monkeypatch.chdir(tmp_path)
    assert len(vlu.extract_video_frame_at_timestamp(odd.name, [0.5])) == 1
    playbin, _, _ = vlu._create_frame_extraction_pipeline(odd.name, "pngenc")
    assert playbin.get_property("uri") == Gst.filename_to_uri(str(odd))
    assert Gst.uri_get_location(playbin.get_property("uri")) == str(odd)
    assert playbin.get_property("flags") == 1


@pytest.mark.parametrize("output_format", ["gif", "", "png "])
def test_an_unsupported_format_is_refused_first(output_format, tmp_path):
    with pytest.raises(ValueError) as raised:
        vlu.extract_video_frame_at_timestamp(str(tmp_path / "absent.webm"), [0], output_format)
    assert str(raised.value) == (f"Unsupported output format: {output_format}. "
                                 "Supported formats: ['PNG', 'JPEG', 'JPG']")


@pytest.mark.parametrize("source", ["", "absent.webm", "."])
def test_a_source_that_is_not_a_file(source):
    with pytest.raises(ValueError, match=f"^Video file not found: {source}$"):
        vlu.extract_video_frame_at_timestamp(source, [0])


def test_bad_times_fail_before_any_pipeline(media):
    with mock.patch(f"{MODULE}._create_frame_extraction_pipeline") as build:
        with pytest.raises(ValueError, match="^Timestamps must be non-negative$"):
            vlu.extract_video_frame_at_timestamp(media("v.webm"), [1.0, -0.5, 2.0])
        with pytest.raises(TypeError):
            vlu.extract_video_frame_at_timestamp(media("v.webm"), 2.5)
        for bad in (float("nan"), float("inf")):
            with pytest.raises(ValueError, match="^Timestamps must be finite: (nan|inf)$"):
                vlu.extract_video_frame_at_timestamp(media("v.webm"), [1.0, bad])
    build.assert_not_called()


def test_gstapp_missing_is_an_import_error(media):
    import gi

    real = gi.require_version

    def refuse(namespace, version):
        if namespace == "GstApp":
            raise ValueError("Namespace GstApp not available")
        return real(namespace, version)

    with mock.patch.object(gi, "require_version", refuse):
        with pytest.raises(ImportError, match="^PyGObject \\+ GStreamer required$") as raised:
            vlu.extract_video_frame_at_timestamp(media("v.webm"), [0])
    assert isinstance(raised.value.__cause__, ValueError)


def test_the_pipeline_is_null_after_a_failure(media):
    original = vlu._create_frame_extraction_pipeline
    built = []

    def build(video_path, encoder_name):
        result = original(video_path, encoder_name)
        built.append(result[0])
        return result

    with mock.patch(f"{MODULE}._create_frame_extraction_pipeline", side_effect=build), \
            mock.patch(f"{MODULE}._extract_frame_at_seek_position", side_effect=ValueError("No frame available at 9s")):
        with pytest.raises(ValueError, match="No frame available at 9s"):
            vlu.extract_video_frame_at_timestamp(media("v.webm"), [9])
    (playbin,) = built
    assert playbin.get_state(0)[1] == Gst.State.NULL


def test_sink_bin_failures():
    with pytest.raises(RuntimeError, match="^Failed to create video sink bin: ") as raised:
        vlu._create_video_sink_bin("nosuchencoder")
    assert raised.value.__cause__ is not None
    real = Gst.parse_bin_from_description
    with mock.patch.object(Gst, "parse_bin_from_description", lambda text, ghost: real("videoconvert ! fakesink", ghost)):
        with pytest.raises(RuntimeError, match="^Failed to create appsink element$"):
            vlu._create_video_sink_bin("pngenc")
    sink_bin, appsink = vlu._create_video_sink_bin("jpegenc")
    assert appsink.get_name() == "appsink" and sink_bin.get_by_name("appsink") is not None
    assert [appsink.get_property(p) for p in ("emit-signals", "sync", "max-buffers", "drop")] == [True, False, 1, True]
    assert sink_bin.get_static_pad("sink") is not None  # the unlinked input is ghosted


def test_a_missing_playbin_is_reported_before_the_sink_bin():
    with mock.patch.object(Gst.ElementFactory, "make", return_value=None), \
            mock.patch(f"{MODULE}._create_video_sink_bin") as sink_bin:
        with pytest.raises(RuntimeError, match="^Failed to create playbin element$"):
            vlu._create_frame_extraction_pipeline("x.webm", "pngenc")
    sink_bin.assert_not_called()


class _Pipeline:
    def __init__(self, *outcomes):
        self.outcomes = list(outcomes)
        self.timeouts = []

    def get_state(self, timeout):
        self.timeouts.append(timeout)
        return self.outcomes.pop(0), Gst.State.PAUSED, Gst.State.VOID_PENDING


class _Bus:
    def __init__(self, message=None):
        self.message = message
        self.calls = []

    def timed_pop_filtered(self, timeout, types):
        self.calls.append((timeout, types))
        return self.message


def _error_message(text):
    return Gst.Message.new_error(None, _glib_error(text), "debug text")


def _glib_error(text):
    from gi.repository import GLib

    return GLib.Error.new_literal(Gst.StreamError.quark(), text, Gst.StreamError.FAILED)


R = Gst.StateChangeReturn


@pytest.mark.parametrize("outcomes, want, asks", [
    ([R.SUCCESS], True, 1), ([R.NO_PREROLL], True, 1), ([R.ASYNC, R.SUCCESS], True, 2),
    ([R.ASYNC, R.ASYNC], True, 2), ([R.ASYNC, R.FAILURE], False, 2),
])
def test_state_wait_outcomes(outcomes, want, asks):
    pipeline, bus = _Pipeline(*outcomes), _Bus()
    assert vlu._wait_for_pipeline_state(pipeline, bus) is want
    assert pipeline.timeouts == [10 * Gst.SECOND] * asks
    assert bus.calls == []


def test_state_wait_failure_takes_the_error_off_the_bus():
    bus = _Bus(_error_message("Internal data stream error."))
    with pytest.raises(RuntimeError) as raised:
        vlu._wait_for_pipeline_state(_Pipeline(R.FAILURE), bus, timeout_sec=3)
    assert str(raised.value) == f"GStreamer state change failed: {_glib_error('Internal data stream error.')}"
    assert bus.calls == [(100 * Gst.MSECOND, Gst.MessageType.ERROR)]
    with pytest.raises(RuntimeError, match="^Failed to change pipeline state$"):
        vlu._wait_for_pipeline_state(_Pipeline(R.FAILURE), _Bus())


class _Sink:
    def __init__(self, preroll=None, sample=None):
        self.preroll, self.sample, self.pulls = preroll, sample, []

    def try_pull_preroll(self, timeout):
        self.pulls.append(("preroll", timeout))
        return self.preroll

    def try_pull_sample(self, timeout):
        self.pulls.append(("sample", timeout))
        return self.sample


class _Seekable(_Pipeline):
    def __init__(self):
        super().__init__(*[R.SUCCESS] * 4)
        self.seeks = []

    def seek_simple(self, fmt, flags, position):
        self.seeks.append((fmt, flags, position))
        return True


def test_seek_position_and_the_pull_fallback():
    sample = Gst.Sample.new(Gst.Buffer.new_wrapped(b"\x89PNG frame"), None, None, None)
    pipeline, sink = _Seekable(), _Sink(preroll=None, sample=sample)
    assert vlu._extract_frame_at_seek_position(pipeline, sink, _Bus(), 2.5) == b"\x89PNG frame"
    assert pipeline.seeks == [(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT, 2_500_000_000)]
    assert sink.pulls == [("preroll", 2 * Gst.SECOND), ("sample", 2 * Gst.SECOND)]
    # The product first, then the fraction dropped.
    vlu._extract_frame_at_seek_position(pipeline, _Sink(preroll=sample), _Bus(), 0.1)
    assert pipeline.seeks[-1][2] == int(0.1 * 10**9)


def test_no_frame_and_an_unmappable_buffer():
    with pytest.raises(ValueError, match=r"^No frame available at 2\.5s$"):
        vlu._extract_frame_at_seek_position(_Seekable(), _Sink(), _Bus(), 2.5)

    class Buffer:
        def map(self, flags):
            return False, None

    class Sample:
        def get_buffer(self):
            return Buffer()

    with pytest.raises(RuntimeError, match="^Failed to map buffer$"):
        vlu._extract_frame_at_seek_position(_Seekable(), _Sink(preroll=Sample()), _Bus(), 1)


def test_cleanup_of_no_pipeline_does_nothing():
    assert vlu._cleanup_frame_extraction(None) is None


# -------------------------------------------------------------- hostile input --

HOSTILE_FRAMES = """
    import sys
    sys.path.insert(0, {tests!r})
    from gst_media import make
    import vorn_tavrine.loader.video.video_loader_utils as vlu
    path = {path!r}
    try:
        vlu.extract_video_frame_at_timestamp(path, [0.0, 1.0])
        print("RESULT returned")
    except Exception as e:
        print("RESULT", type(e).__name__, e)
"""


# A file cut off early may also leave the pipeline waiting for streams: the
# bounded waits then end in "No frame available" (after up to 44 s).
NO_FRAME_OR_FAILED = "(RuntimeError GStreamer state change failed: |ValueError No frame available at 0.0s$)"


@pytest.mark.parametrize("name, error", [
    ("truncated.webm", NO_FRAME_OR_FAILED),
    ("truncated.mp4", NO_FRAME_OR_FAILED),
    ("a.ogg", NO_FRAME_OR_FAILED),
    ("text", "RuntimeError GStreamer state change failed: "),
    ("empty", "RuntimeError GStreamer state change failed: "),
])
def test_hostile_videos_fail_with_a_clear_error(media, tmp_path, name, error):
    if name == "text":
        path = tmp_path / "notes.webm"
        path.write_text("not a video at all\n" * 50)
    elif name == "empty":
        path = tmp_path / "empty.webm"
        path.write_bytes(b"")
    else:
        path = media(name)
    tests = os.path.dirname(os.path.dirname(os.path.dirname(__file__)))
    result = run_capped(HOSTILE_FRAMES.format(tests=tests, path=str(path)), timeout=90)
    assert_survives(result)
    (line,) = [line for line in result.stdout.splitlines() if line.startswith("RESULT")]
    assert re.match("RESULT " + error, line), line


def test_frames_when_the_host_made_an_appsink_before_gstapp_was_loaded(media):
    """PyGObject then wraps every appsink without the GstApp methods."""
    result = run_capped(f"""
        import gi
        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
        Gst.init(None)
        early = Gst.ElementFactory.make("appsink", None)
        assert not hasattr(early, "try_pull_preroll")
        import vorn_tavrine.loader.video.video_loader_utils as vlu
        frames = vlu.extract_video_frame_at_timestamp({media("v.webm")!r}, [0.0, 1.0])
        print("FRAMES", len(frames), all(f.startswith(b"\\x89PNG") for f in frames))
    """, timeout=60)
    assert_survives(result)
    assert "FRAMES 2 True" in result.stdout, result.stderr[-2000:]

