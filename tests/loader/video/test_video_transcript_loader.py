"""The video transcript loader: the audio track handed to an ordered list of
speech-to-text converters, the converter cache, the fallback and the
elements; run on a short video that GStreamer itself makes."""

from __future__ import annotations

import base64
import hashlib
import json
import logging
import os
import re
from unittest import mock

import pytest
from vorn_multimodal.constants import Modality, ModalityConverterApproach, ModalityConverterTask
from vorn_multimodal.testing import ScriptedAudioToText, registered, transcript

import vorn_tavrine.loader.video as video_package
from gst_media import make
from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.exception import VideoConversionError
from vorn_tavrine.loader.video import video_transcript_loader as vtl
from vorn_tavrine.loader.video.video_loader_utils import convert_video_to_audio_bytes
from vorn_tavrine.loader.video.video_transcript_loader import VideoTranscriptLoader

MODULE = "vorn_tavrine.loader.video.video_transcript_loader"
WHISPER = ModalityConverterApproach.WHISPER
SEGMENTS = transcript(("good morning", 0.0, 1.25), ("", 1.25, 2.0), ("bonjour", 2.0, 3.5, "fr"))
WAV = b"RIFF\x24\x00\x00\x00WAVEfmt fake audio"
PAYLOAD = base64.b64encode(WAV).decode()


def scripted(name: str, **kwargs) -> dict:
    return {"approach_type": ModalityConverterApproach.SCRIPTED, "kwargs": {"name": name, **kwargs}}


@pytest.fixture(scope="session")
def video(tmp_path_factory):
    return str(make(tmp_path_factory.mktemp("gst_media_transcript"), "pcm.mkv"))


@pytest.fixture
def clip(tmp_path):
    """A file taken for a video whose audio extraction is scripted."""
    path = tmp_path / "clip.webm"
    path.write_bytes(b"\x1aE\xdf\xa3 not really")
    with mock.patch(f"{MODULE}.is_supported_video_file", return_value=True), \
            mock.patch(f"{MODULE}.convert_video_to_audio_bytes", return_value=WAV) as convert:
        yield str(path), convert


@pytest.fixture
def builder():
    """The converter builder, recording its calls; builds as the real one does."""
    real = vtl.build_modality_converter
    with mock.patch(f"{MODULE}.build_modality_converter", side_effect=real) as patched:
        yield patched


def _messages(caplog, level=None):
    return [(r.levelname, r.getMessage()) for r in caplog.records
            if r.name == "VideoTranscriptLoader" and (level is None or r.levelname == level)]


# ---------------------------------------------------------- construction --


def test_package_fields_and_defaults(builder, monkeypatch):
    assert video_package.VideoTranscriptLoader is VideoTranscriptLoader
    assert "VideoTranscriptLoader" in video_package.__all__
    configs = [scripted("x")]
    loader = VideoTranscriptLoader(configs)
    assert isinstance(loader, BaseLoader)
    assert list(vars(loader)) == ["logger", "default_converter_configs", "_converter_cache"]
    assert loader.default_converter_configs is configs and loader._converter_cache == {}
    assert loader.logger.name == "VideoTranscriptLoader"
    assert VideoTranscriptLoader([]).default_converter_configs == []

    class Mine(VideoTranscriptLoader):
        pass

    assert Mine([]).logger.name == "Mine"
    builder.assert_not_called()


@pytest.mark.parametrize("key, want", [
    (None, [{"approach_type": WHISPER}]),
    ("", [{"approach_type": WHISPER}]),
    ("sk-1234", [{"approach_type": WHISPER, "kwargs": {"api_key": "sk-1234"}}]),
])
def test_default_configuration_reads_the_key_once(monkeypatch, key, want):
    if key is None:
        monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    else:
        monkeypatch.setenv("OPENAI_API_KEY", key)
    loader = VideoTranscriptLoader()
    assert loader.default_converter_configs == want
    assert type(loader.default_converter_configs[0]["approach_type"]) is ModalityConverterApproach
    monkeypatch.setenv("OPENAI_API_KEY", "changed-later")
    assert loader.default_converter_configs == want
    assert vtl._build_default_converter_configs() == [{"approach_type": WHISPER,
                                                       "kwargs": {"api_key": "changed-later"}}]


# ------------------------------------------------------------- real video --


def test_a_real_video_becomes_one_element_per_segment(video, caplog):
    loader = VideoTranscriptLoader([scripted("real")])
    with registered("real", ScriptedAudioToText(answer=SEGMENTS)) as converter, \
            caplog.at_level(logging.DEBUG, logger="VideoTranscriptLoader"):
        elements = loader.load(video)
    (payload,) = converter.sources
    audio = base64.b64decode(payload, validate=True)
    assert audio == convert_video_to_audio_bytes(video)
    assert base64.b64encode(audio).decode() == payload and "\n" not in payload
    assert audio[:4] == b"RIFF" and audio[8:12] == b"WAVE"
    assert [e["text"] for e in elements] == ["good morning", "", "bonjour"]
    assert all(e["structure"] == "uncategorized" for e in elements)
    assert [list(e["metadata"]) for e in elements] == [
        ["source", "source_type", "loaded_datetime", "start_time", "end_time", "lang_id"]] * 3
    assert {e["metadata"]["source"] for e in elements} == {os.path.basename(video)}
    assert {e["metadata"]["source_type"] for e in elements} == {"video"}
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1
    assert [(e["metadata"]["start_time"], e["metadata"]["end_time"], e["metadata"]["lang_id"]) for e in elements] == [
        (0.0, 1.25, "en"), (1.25, 2.0, "en"), (2.0, 3.5, "fr")]
    infos = [m for level, m in _messages(caplog) if level == "INFO"]
    assert infos == [
        f"Starting video processing pipeline for: {video}", "Converting video to audio...",
        "Transcribing audio to text...", "Initializing converter 'scripted'",
        "Successfully transcribed audio using ScriptedAudioToText", "Converting audio transcripts to elements...",
        "Video processing pipeline completed. Total elements: 3"]
    assert ("DEBUG", f"Transcription completed. Results: {SEGMENTS}") in _messages(caplog)


@pytest.mark.parametrize("original, want", [
    (None, "clip.webm"), ("", "clip.webm"), ("https://example.org/v.mp4", "https://example.org/v.mp4"),
    ("other", "other.mp4"),
])
def test_the_metadata_source(clip, tmp_path, original, want):
    path, _ = clip
    other = tmp_path / "other.mp4"
    other.write_bytes(b"x")
    if original == "other":
        original = str(other)
    loader = VideoTranscriptLoader([scripted("src")])
    options = {} if original is None else {"original_source": original}
    with registered("src", ScriptedAudioToText(answer=SEGMENTS[:1])):
        (element,) = loader.load(path, **options)
    assert element["metadata"]["source"] == want


def test_a_video_without_sound_fails_with_the_extractions_error(tmp_path):
    silent = str(make(tmp_path, "v.webm"))
    loader = VideoTranscriptLoader([scripted("never")])
    with mock.patch(f"{MODULE}.build_modality_converter") as build:
        with pytest.raises(ValueError, match="^No audio stream found in the video file$"):
            loader.load(silent)
    build.assert_not_called()


# ------------------------------------------------------------ the checks --


def test_nothing_at_the_source_fails_before_the_sniffing(tmp_path):
    with mock.patch(f"{MODULE}.is_supported_video_file") as check:
        for source in (str(tmp_path / "absent.mp4"), "https://example.org/watch?v=1"):
            with pytest.raises(FileNotFoundError, match=f"^Video file not found: {re.escape(source)}$"):
                VideoTranscriptLoader([]).load(source)
    check.assert_not_called()


def test_a_file_that_is_not_a_video(tmp_path):
    text = tmp_path / "notes.mp4"
    text.write_text("hello\n")
    for source in (str(text), str(tmp_path)):
        with mock.patch(f"{MODULE}.convert_video_to_audio_bytes") as convert:
            with pytest.raises(ValueError) as raised:
                VideoTranscriptLoader([scripted("x")]).load(source)
        assert str(raised.value) == f"VideoLoader only supports video files compatible with GStreamer. Got: {source}"
        convert.assert_not_called()


def test_the_audio_is_extracted_with_the_path_alone(clip):
    path, convert = clip
    with registered("alone", ScriptedAudioToText(answer=[])):
        assert VideoTranscriptLoader([scripted("alone")]).load(path, loaded_elements=[{"text": "ignored"}]) == []
    convert.assert_called_once_with(path)


def test_an_extraction_error_propagates_before_any_converter(clip, builder):
    path, convert = clip
    convert.side_effect = VideoConversionError(path, "GStreamer pipeline error: boom")
    with pytest.raises(VideoConversionError, match="boom$"):
        VideoTranscriptLoader([{"approach_type": "no such approach"}]).load(path)
    builder.assert_not_called()


# ---------------------------------------------------- converter resolution --


def test_empty_lists_fail_after_the_extraction(clip):
    path, convert = clip
    message = (f"No audio to text converters provided for VideoTranscriptLoader; cannot transcribe '{path}'. "
               "Provide at least one audio to text converter.")
    with pytest.raises(ValueError) as raised:
        VideoTranscriptLoader([]).load(path)
    assert str(raised.value) == message
    assert convert.call_count == 1
    defaults = [scripted("unused")]
    loader = VideoTranscriptLoader(defaults)
    with pytest.raises(ValueError) as raised:
        loader.load(path, converter_configs=[])
    assert str(raised.value) == message
    assert loader.default_converter_configs is defaults and defaults == [scripted("unused")]


def test_per_call_configurations_and_the_default(clip, builder):
    path, _ = clip
    defaults = [scripted("default")]
    loader = VideoTranscriptLoader(defaults)
    with registered("default", ScriptedAudioToText(answer=SEGMENTS[:1])), \
            registered("call", ScriptedAudioToText(answer=SEGMENTS[2:])):
        assert [e["text"] for e in loader.load(path, converter_configs=None)] == ["good morning"]
        assert [e["text"] for e in loader.load(path, converter_configs=[scripted("call")])] == ["bonjour"]
    assert loader.default_converter_configs is defaults and defaults == [scripted("default")]
    assert builder.call_count == 2


def test_the_builder_call():
    config = {"approach_type": WHISPER, "preset": "fast", "kwargs": {"api_key": "k-1", "language": "id"}}
    with mock.patch(f"{MODULE}.build_modality_converter") as build:
        (converter,) = VideoTranscriptLoader([])._resolve_converters([config])
    build.assert_called_once_with(source_modality=Modality.AUDIO, target_modality=Modality.TEXT,
                                  task_type=ModalityConverterTask.TRANSCRIPT, approach_type=WHISPER, preset="fast",
                                  api_key="k-1", language="id")
    assert converter is build.return_value
    with mock.patch(f"{MODULE}.build_modality_converter") as build:
        VideoTranscriptLoader([])._resolve_converters([{"approach_type": WHISPER}])
    assert build.call_args.kwargs == {"source_modality": Modality.AUDIO, "target_modality": Modality.TEXT,
                                      "task_type": ModalityConverterTask.TRANSCRIPT, "approach_type": WHISPER,
                                      "preset": None}


def test_the_cache_key():
    config = {"kwargs": {"b": 1, "a": "é"}, "approach_type": WHISPER, "extra": "set"}
    text = json.dumps(config, sort_keys=True, separators=(",", ":"), ensure_ascii=True, default=str)
    key = VideoTranscriptLoader._make_converter_cache_key(config)
    assert key == hashlib.sha256(text.encode("utf-8")).hexdigest() and re.fullmatch("[0-9a-f]{64}", key)
    reordered = {"approach_type": "whisper", "extra": "set", "kwargs": {"a": "é", "b": 1}}
    assert VideoTranscriptLoader._make_converter_cache_key(reordered) == key
    assert VideoTranscriptLoader._make_converter_cache_key({**config, "kwargs": {"b": 2, "a": "é"}}) != key
    odd = {"approach_type": WHISPER, "kwargs": {"when": object.__new__(type("Stamp", (), {"__str__": lambda s: "t"}))}}
    assert VideoTranscriptLoader._make_converter_cache_key(odd) == hashlib.sha256(
        b'{"approach_type":"whisper","kwargs":{"when":"t"}}').hexdigest()


def test_the_cache_across_calls_and_within_one(clip, builder, caplog):
    path, _ = clip
    a1 = {"approach_type": ModalityConverterApproach.SCRIPTED, "kwargs": {"name": "cache", "x": 1}}
    a2 = {"kwargs": {"x": 1, "name": "cache"}, "approach_type": "scripted"}
    b = {"approach_type": "scripted", "kwargs": {"name": "cache", "x": 2}}
    loader = VideoTranscriptLoader([a1, a2, b])
    with registered("cache", ScriptedAudioToText(answer=SEGMENTS[:1])), \
            caplog.at_level(logging.DEBUG, logger="VideoTranscriptLoader"):
        converters = loader._resolve_converters(None)
        assert converters[0] is converters[1] and converters[0] is not None
        assert builder.call_count == 2 and len(loader._converter_cache) == 2
        caplog.clear()
        loader.load(path)
    assert builder.call_count == 2
    reuse = [m for level, m in _messages(caplog, "DEBUG") if m.startswith("Reusing")]
    assert reuse == ["Reusing cached converter for approach 'scripted'"] * 3
    assert not [m for _, m in _messages(caplog, "INFO") if m.startswith("Initializing")]


def test_a_repeated_configuration_is_tried_twice_when_it_fails(clip, builder, caplog):
    path, _ = clip
    config = scripted("twice")
    loader = VideoTranscriptLoader([config, dict(config)])
    failing = ScriptedAudioToText(answer=RuntimeError("service down"))
    with registered("twice", failing), caplog.at_level(logging.DEBUG, logger="VideoTranscriptLoader"):
        with pytest.raises(ValueError) as raised:
            loader.load(path)
    assert builder.call_count == 1 and failing.sources == [PAYLOAD, PAYLOAD]
    assert [m for _, m in _messages(caplog, "INFO") if m.startswith("Initializing")] == [
        "Initializing converter 'scripted'"]
    assert [m for _, m in _messages(caplog, "DEBUG") if m.startswith("Reusing")] == [
        "Reusing cached converter for approach 'scripted'"]
    detail = (f"Audio to Text Converter: ScriptedAudioToText failed (payload length: {len(PAYLOAD)} bytes): "
              "service down")
    assert str(raised.value) == (f"All Audio to Text Converters failed to process audio file (payload length: "
                                 f"{len(PAYLOAD)} bytes).\nDetails:\n{detail}\n{detail}")


@pytest.mark.parametrize("config, error, text", [
    ({"kwargs": {"name": "x"}}, KeyError, "approach_type"),
    ({"approach_type": "scripted", "kwargs": ["name", "x"]}, TypeError, "must be a mapping, not list"),
    ({"approach_type": "scripted", "kwargs": None}, TypeError, "must be a mapping, not NoneType"),
    ({"approach_type": "scripted", "kwargs": {"name": "x", "preset": "p"}}, TypeError,
     "got multiple values for keyword argument 'preset'"),
    ({"approach_type": "scripted", "kwargs": {"name": "x", "approach_type": "whisper"}}, TypeError,
     "got multiple values for keyword argument 'approach_type'"),
    ({"approach_type": "scripted", "kwargs": {1: "x"}}, TypeError, "keywords must be strings"),
    ({"approach_type": "no such approach"}, ValueError, "Unknown approach type: no such approach"),
])
def test_configurations_that_do_not_build(clip, config, error, text):
    path, convert = clip
    good = scripted("good")
    loader = VideoTranscriptLoader([good, config])
    with registered("good", ScriptedAudioToText(answer=SEGMENTS)), registered("x", ScriptedAudioToText()):
        with pytest.raises(error, match=re.escape(text)):
            loader.load(path)
    convert.assert_called_once_with(path)
    # The converter built before the failure stays; none for the bad configuration.
    assert list(loader._converter_cache) == [VideoTranscriptLoader._make_converter_cache_key(good)]


# ------------------------------------------------------------- fallback --


def test_the_first_converter_that_does_not_fail_wins(clip, caplog):
    path, _ = clip
    first, second = ScriptedAudioToText(answer=ConnectionError("offline")), ScriptedAudioToText(answer=SEGMENTS)
    loader = VideoTranscriptLoader([scripted("first"), scripted("second"), scripted("third")])
    third = ScriptedAudioToText(answer=RuntimeError("never asked"))
    with registered("first", first), registered("second", second), registered("third", third), \
            caplog.at_level(logging.DEBUG, logger="VideoTranscriptLoader"):
        elements = loader.load(path)
    assert [e["text"] for e in elements] == ["good morning", "", "bonjour"]
    assert first.sources == second.sources == [PAYLOAD] and third.sources == []
    failure = (f"Audio to Text Converter: ScriptedAudioToText failed (payload length: {len(PAYLOAD)} bytes): "
               "offline")
    assert ("DEBUG", failure) in _messages(caplog)
    assert [m for level, m in _messages(caplog) if level == "DEBUG" and m.startswith("Trying")] == [
        "Trying converter: ScriptedAudioToText"] * 2
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]


def test_an_empty_transcript_ends_the_search(clip, caplog):
    path, _ = clip
    never = ScriptedAudioToText(answer=SEGMENTS)
    with registered("empty", ScriptedAudioToText(answer=[])), registered("never", never), \
            caplog.at_level(logging.INFO, logger="VideoTranscriptLoader"):
        assert VideoTranscriptLoader([scripted("empty"), scripted("never")]).load(path) == []
    assert never.sources == []
    assert ("INFO", "Video processing pipeline completed. Total elements: 0") in _messages(caplog)


def test_every_converter_failing(clip):
    path, _ = clip
    answers = [("one", RuntimeError("first broke")), ("two", ValueError("second: bad audio")),
               ("three", TimeoutError())]
    loader = VideoTranscriptLoader([scripted(name) for name, _ in answers])
    with registered("one", ScriptedAudioToText(answer=answers[0][1])), \
            registered("two", ScriptedAudioToText(answer=answers[1][1])), \
            registered("three", ScriptedAudioToText(answer=answers[2][1])):
        with pytest.raises(ValueError) as raised:
            loader.load(path)
    head, details = str(raised.value).split("\nDetails:\n")
    assert head == f"All Audio to Text Converters failed to process audio file (payload length: {len(PAYLOAD)} bytes)."
    prefix = f"Audio to Text Converter: ScriptedAudioToText failed (payload length: {len(PAYLOAD)} bytes): "
    assert details.split("\n") == [prefix + "first broke", prefix + "second: bad audio", prefix]


def test_interruptions_are_not_caught(clip):
    path, _ = clip
    after = ScriptedAudioToText(answer=SEGMENTS)
    with registered("stop", ScriptedAudioToText(answer=KeyboardInterrupt())), registered("after", after):
        with pytest.raises(KeyboardInterrupt):
            VideoTranscriptLoader([scripted("stop"), scripted("after")]).load(path)
    assert after.sources == []


def test_api_keys_stay_out_of_the_log_and_the_error(clip, caplog):
    path, _ = clip

    class Echo(ScriptedAudioToText):
        async def convert(self, source, **kwargs):
            raise PermissionError(f"401: key {self.builds[-1]['api_key']} was refused")

    loader = VideoTranscriptLoader([scripted("echo", api_key="sk-live-secret-9876")])
    with registered("echo", Echo()), caplog.at_level(logging.DEBUG):
        with pytest.raises(ValueError) as raised:
            loader.load(path)
    assert "sk-live-secret-9876" not in str(raised.value)
    assert "401: key [redacted] was refused" in str(raised.value)
    assert not [r for r in caplog.records if "sk-live-secret-9876" in r.getMessage()]


def test_syncify_and_the_outside_names_are_read_at_call_time(clip):
    path, _ = clip
    calls = []
    real = vtl.syncify

    def recording(fn):
        calls.append(fn)
        return real(fn)

    with mock.patch(f"{MODULE}.syncify", side_effect=recording), \
            registered("sync", ScriptedAudioToText(answer=SEGMENTS[:1])) as converter:
        VideoTranscriptLoader([scripted("sync")]).load(path)
    assert calls == [converter.convert]


def test_transcribe_refuses_no_converters_when_called_alone():
    loader = VideoTranscriptLoader([])
    for converters in (None, []):
        with pytest.raises(ValueError, match="^No audio to text converters provided for VideoTranscriptLoader; "
                                             "cannot transcribe 'AAAA'. Provide at least one audio to text "
                                             "converter.$"):
            loader._transcribe_audio("AAAA", converters)
