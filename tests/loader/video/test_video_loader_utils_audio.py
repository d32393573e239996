"""Video utilities, the audio chain: the audio track of a video as an
in-memory audio file (GStreamer decoding, resampling, normalisation,
encoding), run on short media that GStreamer itself makes."""

from __future__ import annotations

import io
import logging
import math
import os
import re
from unittest import mock

import numpy as np
import pytest
import soundfile as sf
from scipy import signal

import vorn_tavrine.loader.video.video_loader_utils as vlu
from capped import GIB, assert_survives, run_capped
from gst_media import make
from vorn_tavrine.loader.exception import VideoConversionError

Gst = vlu.Gst
MODULE = "vorn_tavrine.loader.video.video_loader_utils"
TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    folder = tmp_path_factory.mktemp("gst_media_audio")
    return lambda name: str(make(folder, name))


def _wav(path, samples, rate=48000):
    sf.write(str(path), np.asarray(samples, dtype=np.int16), rate, format="WAV", subtype="PCM_16")
    return str(path)


def _read(data: bytes, dtype="float64"):
    return sf.read(io.BytesIO(data), dtype=dtype), sf.info(io.BytesIO(data))


# ------------------------------------------------------------ whole chain --


def test_defaults_give_16_khz_mono_pcm_wav_of_a_third_of_the_samples(media):
    track, rate = vlu._extract_audio_with_gstreamer(media("pcm.mkv"))
    assert rate == 48000 and track.dtype == np.float32 and len(track) == 240_000
    data = vlu.convert_video_to_audio_bytes(media("pcm.mkv"))
    (decoded, out_rate), info = _read(data)
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    assert (out_rate, info.channels, info.subtype, info.format) == (16000, 1, "PCM_16", "WAV")
    assert len(decoded) == math.ceil(len(track) / 3)
    # The same steps by hand, within one 16-bit step.
    expected = signal.resample_poly(track, 1, 3)
    expected = (expected / np.max(np.abs(expected)) * 0.95).astype(np.float32)
    assert np.max(np.abs(decoded - expected)) <= 1.5 / 32768


def test_a_lossy_track_with_stereo_sound_is_mixed_down(media):
    data = vlu.convert_video_to_audio_bytes(media("av.webm"), target_sample_rate=None)
    (decoded, rate), info = _read(data)
    assert rate == 48000 and info.channels == 1
    assert abs(len(decoded) - 240_000) < 2048  # the codec's padding
    assert 0.94 < np.max(np.abs(decoded)) <= 0.95


@pytest.mark.parametrize("target", [None, 48000])
def test_the_tracks_own_rate_is_not_resampled(media, target):
    track, _ = vlu._extract_audio_with_gstreamer(media("pcm.mkv"))
    with mock.patch(f"{MODULE}._resample_audio", wraps=vlu._resample_audio) as resample:
        data = vlu.convert_video_to_audio_bytes(media("pcm.mkv"), target_sample_rate=target, normalize_audio=False,
                                                audio_subtype="FLOAT")
    resample.assert_not_called()
    (decoded, rate), info = _read(data, dtype="float32")
    assert rate == 48000 and info.subtype == "FLOAT"
    # Every sample is its 16-bit value divided by 32768.0, unchanged.
    assert np.array_equal(decoded, track)
    assert np.array_equal(track * 32768.0, np.round(track * 32768.0))


def test_normalisation_of_a_silent_and_of_a_half_loud_track(tmp_path):
    silent = _wav(tmp_path / "silent.wav", np.zeros(4800))
    (decoded, _), _ = _read(vlu.convert_video_to_audio_bytes(silent, None, audio_subtype="FLOAT"), "float32")
    assert len(decoded) == 4800 and not decoded.any()
    samples = np.zeros(4800, dtype=np.int16)
    samples[::7], samples[3::7] = 16384, -8192
    half = _wav(tmp_path / "half.wav", samples)
    (decoded, _), _ = _read(vlu.convert_video_to_audio_bytes(half, None, audio_subtype="FLOAT"), "float32")
    assert np.allclose(decoded, samples / 32768.0 * 1.9, atol=1e-7)
    assert np.max(decoded) == pytest.approx(0.95)


def test_format_and_subtype_names(media):
    path = media("pcm.mkv")
    (decoded, rate), info = _read(vlu.convert_video_to_audio_bytes(path, audio_format="flac"))
    assert (info.format, info.subtype, rate) == ("FLAC", "PCM_16", 16000)
    with pytest.raises(ValueError) as raised:
        vlu.convert_video_to_audio_bytes(path, audio_format="wav", audio_subtype="pcm_16")
    assert type(raised.value) is ValueError
    assert str(raised.value) == f"Unsupported audio subtype: pcm_16. Available subtypes: {list(sf.available_subtypes())}"


def test_an_encoder_write_error_becomes_a_conversion_error(media):
    path = media("pcm.mkv")
    with mock.patch.object(vlu.sf, "write", side_effect=OSError("disk full")):
        with pytest.raises(VideoConversionError) as raised:
            vlu.convert_video_to_audio_bytes(path)
    assert str(raised.value) == f"Video to audio conversion failed for '{path}': disk full"
    assert isinstance(raised.value.__cause__, OSError)


def test_value_errors_pass_unchanged_and_other_errors_are_wrapped(media):
    path = media("pcm.mkv")
    with mock.patch(f"{MODULE}._resample_audio", side_effect=ValueError("bad rate")):
        with pytest.raises(ValueError, match="^bad rate$") as raised:
            vlu.convert_video_to_audio_bytes(path)
    assert type(raised.value) is ValueError
    with mock.patch(f"{MODULE}._normalize_audio", side_effect=TypeError("not numbers")):
        with pytest.raises(VideoConversionError, match="not numbers$") as raised:
            vlu.convert_video_to_audio_bytes(path)
    assert isinstance(raised.value.__cause__, TypeError)


def test_nothing_at_the_path_builds_no_pipeline(tmp_path):
    missing = str(tmp_path / "absent.webm")
    with mock.patch(f"{MODULE}._create_gstreamer_pipeline") as build:
        with pytest.raises(FileNotFoundError, match=f"^Video file not found: {re.escape(missing)}$"):
            vlu.convert_video_to_audio_bytes(missing)
    build.assert_not_called()


@pytest.mark.parametrize("run, error", [
    (([], None), "No audio stream found in the video file"),
    (([np.array([1, 2], dtype=np.int16)], None), "Could not determine sample rate from audio stream"),
    (([np.array([], dtype=np.int16)] * 3, 48000), "No audio data found in the video file"),
])
def test_what_the_run_collected_decides(media, run, error):
    with mock.patch(f"{MODULE}._run_gstreamer_pipeline", return_value=run):
        with pytest.raises(ValueError, match=f"^{error}$") as raised:
            vlu.convert_video_to_audio_bytes(media("pcm.mkv"))
    assert type(raised.value) is ValueError


def test_every_default_of_the_signature():
    import inspect

    params = inspect.signature(vlu.convert_video_to_audio_bytes).parameters
    assert {k: p.default for k, p in params.items() if k != "video_path"} == {
        "target_sample_rate": 16000, "normalize_audio": True, "audio_format": "WAV", "audio_subtype": None}


# --------------------------------------------------------------- pipeline --


def test_the_pipeline_description(caplog):
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        pipeline = vlu._create_gstreamer_pipeline('/videos/say "hi".webm')
    (line,) = [r.getMessage() for r in caplog.records if r.name == MODULE]
    assert line == ('Creating GStreamer pipeline: filesrc location="/videos/say \\"hi\\".webm" ! decodebin ! '
                    "audioconvert ! audio/x-raw,format=S16LE,channels=1 ! appsink name=sink emit-signals=true "
                    "sync=false max-buffers=1000 drop=false")
    assert pipeline.get_state(0)[1] == Gst.State.NULL
    sink = pipeline.get_by_name("sink")
    assert [sink.get_property(p) for p in ("emit-signals", "sync", "max-buffers", "drop")] == [True, False, 1000,
                                                                                               False]


@pytest.mark.parametrize("name", [
    'say "hi".webm', "back\\slash.webm", "ends with backslash\\", 'x\\" ! filesink location=evil.bin \\"',
    "tab\tand 'single' !.webm", "ünï cödé.webm",
])
def test_file_names_reach_the_source_exactly(media, tmp_path, name):
    path = tmp_path / name
    path.write_bytes(open(media("pcm.mkv"), "rb").read())
    pipeline = vlu._create_gstreamer_pipeline(str(path))
    elements = sorted(e.get_factory().get_name() for e in _children(pipeline))
    assert elements == ["appsink", "audioconvert", "capsfilter", "decodebin", "filesrc"]
    (source,) = [e for e in _children(pipeline) if e.get_factory().get_name() == "filesrc"]
    assert source.get_property("location") == str(path)
    (decoded, rate), _ = _read(vlu.convert_video_to_audio_bytes(str(path)))
    assert rate == 16000 and len(decoded) == 80_000
    assert sorted(os.listdir(tmp_path)) == [name]


def _children(bin_):
    out = []
    iterator = bin_.iterate_elements()
    while True:
        result, element = iterator.next()
        if result != Gst.IteratorResult.OK:
            return out
        out.append(element)


def test_a_pipeline_that_does_not_parse(monkeypatch):
    from gi.repository import GLib

    failure = GLib.Error.new_literal(Gst.ParseError.quark(), "no element \"filesrc\"", Gst.ParseError.NO_SUCH_ELEMENT)
    monkeypatch.setattr(Gst, "parse_launch", mock.Mock(side_effect=failure))
    with pytest.raises(VideoConversionError) as raised:
        vlu._create_gstreamer_pipeline("clip.webm")
    assert str(raised.value) == (f"Video to audio conversion failed for 'clip.webm': Failed to create GStreamer "
                                 f"pipeline: {failure}")
    assert raised.value.__cause__ is not None


def test_a_pipeline_without_the_sink(media):
    with mock.patch(f"{MODULE}._create_gstreamer_pipeline", return_value=Gst.parse_launch("fakesrc ! fakesink")):
        with pytest.raises(VideoConversionError, match="Failed to get appsink from pipeline$"):
            vlu.convert_video_to_audio_bytes(media("pcm.mkv"))


def test_a_start_that_fails_at_once():
    class Pipeline:
        def set_state(self, state):
            self.state = state
            return Gst.StateChangeReturn.FAILURE

    with pytest.raises(VideoConversionError, match="^Video to audio conversion failed for 'v': "
                                                   "Failed to start GStreamer pipeline$"):
        vlu._execute_pipeline(Pipeline(), "v")
    for outcome in (Gst.StateChangeReturn.SUCCESS, Gst.StateChangeReturn.ASYNC, Gst.StateChangeReturn.NO_PREROLL):
        pipeline = mock.Mock()
        pipeline.set_state.return_value = outcome
        assert vlu._execute_pipeline(pipeline, "v") is None
        pipeline.set_state.assert_called_once_with(Gst.State.PLAYING)


def _error_message(text):
    from gi.repository import GLib

    error = GLib.Error.new_literal(Gst.StreamError.quark(), text, Gst.StreamError.FAILED)
    return Gst.Message.new_error(None, error, "debug")


@pytest.mark.parametrize("msg, error_msg, raised", [
    (None, None, None),
    (Gst.Message.new_eos(None), None, None),
    (Gst.Message.new_eos(None), "", None),
    ("error", None, "GStreamer pipeline error: Internal data stream error."),
    ("error", "GStreamer error: from the callback", "GStreamer error: from the callback"),
    (None, "GStreamer error: from the callback", "GStreamer error: from the callback"),
])
def test_validating_the_result(msg, error_msg, raised):
    if msg == "error":
        msg = _error_message("Internal data stream error.")
    if raised is None:
        assert vlu._validate_pipeline_result(msg, error_msg, "v.webm") is None
    else:
        with pytest.raises(VideoConversionError) as caught:
            vlu._validate_pipeline_result(msg, error_msg, "v.webm")
        assert str(caught.value) == f"Video to audio conversion failed for 'v.webm': {raised}"


def _sample(data: bytes, caps: str | None = "audio/x-raw,format=S16LE,channels=1,rate=44100"):
    return Gst.Sample.new(Gst.Buffer.new_wrapped(data), Gst.Caps.from_string(caps) if caps else None, None, None)


def test_sample_rate_and_buffers_of_samples(caplog):
    context = {"audio_samples": [], "sample_rate": None, "error_msg": None}
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        vlu._extract_sample_rate(_sample(b"", caps=None), context)
        vlu._extract_sample_rate(_sample(b"", caps="audio/x-raw,format=S16LE"), context)
        assert context["sample_rate"] is None
        vlu._extract_sample_rate(_sample(b""), context)
        vlu._extract_sample_rate(_sample(b"", caps="audio/x-raw,rate=8000"), context)
    assert context["sample_rate"] == 44100
    assert [r.getMessage() for r in caplog.records if r.name == MODULE] == ["Detected sample rate: 44100 Hz"]
    raw = np.array([1, -2, 32767, -32768], dtype=np.int16).tobytes()
    vlu._extract_audio_buffer(_sample(raw), context)
    (chunk,) = context["audio_samples"]
    assert chunk.dtype == np.int16 and chunk.tolist() == [1, -2, 32767, -32768]
    assert chunk.flags.owndata and chunk.flags.writeable


def test_a_buffer_that_cannot_be_mapped_costs_only_itself(caplog):
    class Buffer:
        def map(self, flags):
            return False, None

    class Sample:
        def get_buffer(self):
            return Buffer()

    context = {"audio_samples": [], "sample_rate": None, "error_msg": None}
    with caplog.at_level(logging.WARNING, logger=MODULE):
        vlu._extract_audio_buffer(_sample(b"\x01\x00"), context)
        vlu._extract_audio_buffer(Sample(), context)
        vlu._extract_audio_buffer(_sample(b"\x02\x00"), context)
    assert [c.tolist() for c in context["audio_samples"]] == [[1], [2]]
    assert [r.getMessage() for r in caplog.records if r.name == MODULE] == [
        "Failed to map GStreamer buffer - audio sample may be incomplete"]


def test_unmappable_buffers_in_a_real_run(media, caplog):
    original = vlu._extract_audio_buffer
    calls = []

    def every_other(sample, context):
        calls.append(1)
        if len(calls) % 2:
            vlu.logger.warning("Failed to map GStreamer buffer - audio sample may be incomplete")
            return None
        return original(sample, context)

    with mock.patch(f"{MODULE}._extract_audio_buffer", side_effect=every_other):
        track, rate = vlu._extract_audio_with_gstreamer(media("pcm.mkv"))
    assert rate == 48000 and 0 < len(track) < 240_000 and len(calls) > 1


def test_an_error_inside_the_sample_callback_stops_the_run_and_is_raised(media):
    with mock.patch(f"{MODULE}._extract_audio_buffer", side_effect=RuntimeError("numpy broke")):
        with pytest.raises(VideoConversionError, match="numpy broke$") as raised:
            vlu.convert_video_to_audio_bytes(media("pcm.mkv"))
    assert isinstance(raised.value.__cause__, RuntimeError)


def test_process_samples_joins_in_order(caplog):
    chunks = [np.array([16384, -32768], dtype=np.int16), np.array([], dtype=np.int16), np.array([1], dtype=np.int16)]
    with caplog.at_level(logging.DEBUG, logger=MODULE):
        audio, rate = vlu._process_audio_samples(chunks, 22050)
    assert rate == 22050 and audio.dtype == np.float32
    assert audio.tolist() == [0.5, -1.0, 1 / 32768]
    assert [r.getMessage() for r in caplog.records if r.name == MODULE] == ["Extracted 3 audio samples at 22050 Hz"]


# ----------------------------------------------- resampling, normalisation --


@pytest.mark.parametrize("n", [48000, 48001, 48002, 7])
def test_resampling_48_to_16_khz(n):
    audio = np.sin(np.arange(n, dtype=np.float32) / 10).astype(np.float32)
    out = vlu._resample_audio(audio, 48000, 16000)
    assert len(out) == math.ceil(n / 3)
    assert np.array_equal(out, signal.resample_poly(audio, 1, 3))


def test_resampling_to_the_same_rate_returns_the_array_itself():
    audio = np.zeros(10, dtype=np.float32)
    assert vlu._resample_audio(audio, 16000, 16000) is audio
    assert len(vlu._resample_audio(audio, 44100, 48000)) == math.ceil(10 * 160 / 147)


@pytest.mark.parametrize("audio, normalize, expected", [
    ([0.0, 0.0, 0.0], True, [0.0, 0.0, 0.0]),
    ([0.5, -0.25, 0.0], True, [0.95, -0.475, 0.0]),
    ([-2.0, 1.0], True, [-0.95, 0.475]),
    ([0.5, -0.25], False, [0.5, -0.25]),
    ([], True, []),
])
def test_normalisation(audio, normalize, expected):
    out = vlu._normalize_audio(np.array(audio, dtype=np.float64), normalize=normalize)
    assert out.dtype == np.float32
    assert np.allclose(out, expected, atol=1e-7)


# ------------------------------------------------------------------ encoder --


def test_audio_to_bytes_formats():
    audio = (np.sin(np.arange(1600) / 5) * 0.5).astype(np.float32)
    for fmt, subtype, want in [("WAV", None, "PCM_16"), ("wav", "PCM_24", "PCM_24"), ("Flac", None, "PCM_16"),
                               ("OGG", None, "VORBIS"), ("WAV", "FLOAT", "FLOAT")]:
        data = vlu.audio_to_bytes(audio, 16000, fmt, subtype)
        info = sf.info(io.BytesIO(data))
        assert (info.format, info.subtype, info.samplerate, info.frames) == (fmt.upper(), want, 16000, 1600)


def test_audio_to_bytes_refusals():
    audio = np.zeros(16, dtype=np.float32)
    with pytest.raises(ValueError) as raised:
        vlu.audio_to_bytes(audio, 16000, "wave")
    assert str(raised.value) == f"Unsupported audio format: WAVE. Available formats: {list(sf.available_formats())}"
    with pytest.raises(ValueError) as raised:
        vlu.audio_to_bytes(audio, 16000, "WAV", "VORBIS")
    assert str(raised.value) == ("Incompatible format-subtype combination: WAV with VORBIS. Compatible subtypes "
                                 f"for WAV: {sf.available_subtypes('WAV')}")
    with mock.patch.object(vlu.sf, "default_subtype", return_value="NOT_A_SUBTYPE"):
        with pytest.raises(ValueError, match="^Unsupported audio subtype: NOT_A_SUBTYPE. Available subtypes: "):
            vlu.audio_to_bytes(audio, 16000, "WAV")


# -------------------------------------------------------------- hostile input --

HOSTILE_AUDIO = """
    import sys, threading
    sys.path.insert(0, {tests!r})
    import vorn_tavrine.loader.video.video_loader_utils as vlu
    if {main_loop!r}:
        # A host that iterates the default main context: the bus's signal
        # watch takes the messages off the bus before the wait can.
        from gi.repository import GLib
        loop = GLib.MainLoop()
        threading.Thread(target=loop.run, daemon=True).start()
    for path in {paths!r}:
        try:
            data = vlu.convert_video_to_audio_bytes(path)
            print("RESULT ok", len(data))
        except Exception as e:
            print("RESULT", type(e).__name__, e)
"""


def _hostile_files(media, tmp_path):
    text = tmp_path / "notes.webm"
    text.write_text("not a video at all\n" * 50)
    empty = tmp_path / "empty.mp4"
    empty.write_bytes(b"")
    return {
        "truncated": media("truncated.webm"), "truncated mp4": media("truncated.mp4"), "no audio": media("v.webm"),
        "text": str(text), "empty": str(empty), "normal": media("pcm.mkv"),
    }


@pytest.mark.parametrize("main_loop", [False, True], ids=["no main loop", "host main loop"])
def test_hostile_files_end_with_a_clear_error(media, tmp_path, main_loop):
    files = _hostile_files(media, tmp_path)
    result = run_capped(HOSTILE_AUDIO.format(tests=TESTS, main_loop=main_loop, paths=list(files.values())),
                        timeout=120)
    assert_survives(result)
    lines = [line for line in result.stdout.splitlines() if line.startswith("RESULT")]
    got = dict(zip(files, lines))
    assert len(lines) == len(files), result.stderr[-2000:]
    assert got["normal"] == "RESULT ok 160044"
    assert got["no audio"] == "RESULT ValueError No audio stream found in the video file"
    # With a main loop, the error callback or the wait may see the error first;
    # a file cut off early can also leave the decoder waiting for streams.
    prefix = "(GStreamer (pipeline )?error: |GStreamer found no stream to decode within 20 s)" if main_loop else \
        "(GStreamer pipeline error: |GStreamer found no stream to decode within 20 s)"
    for name in ("truncated", "truncated mp4", "text", "empty"):
        assert re.match(re.escape(f"RESULT VideoConversionError Video to audio conversion failed for "
                                  f"'{files[name]}': ") + prefix, got[name]), got[name]


def test_a_video_without_sound_is_no_audio_stream_every_time(media):
    # Short files may end their demuxer before the unlinked video reports
    # anything; the answer must not depend on that race.
    for _ in range(15):
        with pytest.raises(ValueError, match="^No audio stream found in the video file$"):
            vlu.convert_video_to_audio_bytes(media("v.webm"))


def test_a_decoder_that_never_finds_a_stream_ends_the_run(monkeypatch):
    # A source that never delivers: the decoder waits for streams forever.
    stalled = Gst.parse_launch("appsrc ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
                               "appsink name=sink emit-signals=true sync=false")
    monkeypatch.setattr(vlu, "_STREAM_DISCOVERY_TIMEOUT", 0.5)
    assert vlu._STREAM_DISCOVERY_TIMEOUT == 0.5
    with mock.patch(f"{MODULE}._create_gstreamer_pipeline", return_value=stalled):
        with pytest.raises(VideoConversionError) as raised:
            vlu._extract_audio_with_gstreamer("clip.webm")
    assert str(raised.value) == ("Video to audio conversion failed for 'clip.webm': GStreamer found no stream to "
                                 "decode within 0.5 s")
    assert stalled.get_state(0)[1] == Gst.State.NULL


def test_the_availability_check_comes_first(tmp_path):
    with mock.patch(f"{MODULE}._GSTREAMER_AVAILABLE", False):
        with pytest.raises(ImportError):
            vlu._check_gstreamer_availability()
        with pytest.raises(ImportError):
            vlu.convert_video_to_audio_bytes(str(tmp_path / "absent.webm"))
        with pytest.raises(ImportError):
            vlu.extract_video_frame_at_timestamp(str(tmp_path / "absent.webm"), [0], "gif")


def test_calls_on_several_threads_at_once(media):
    """Each call owns its pipeline; streaming threads and callers share nothing."""
    result = run_capped(f"""
        import concurrent.futures
        import vorn_tavrine.loader.video.video_loader_utils as vlu
        audio, video = {media("pcm.mkv")!r}, {media("av.webm")!r}
        jobs = [lambda: vlu.convert_video_to_audio_bytes(audio)] * 6 + \\
               [lambda: vlu.extract_video_frame_at_timestamp(video, [0.0, 2.5, 4.0])] * 6
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = [f.result() for f in [pool.submit(job) for job in jobs]]
        print("AUDIO", len({{r for r in results[:6]}}), "FRAMES", len({{tuple(r) for r in results[6:]}}))
    """, timeout=120, memory=12 * GIB)  # address space: every thread reserves its stack and malloc arena
    assert_survives(result)
    assert "AUDIO 1 FRAMES 1" in result.stdout, result.stderr[-2000:]
