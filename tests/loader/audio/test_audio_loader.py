"""The audio loader: converter configs and API keys, the converter cache, the
fallback from one speech-to-text converter to the next, and the elements."""

from __future__ import annotations

import copy
import hashlib
import json
import logging
import math
import pathlib
import struct
import wave
from unittest import mock

import pytest
from vorn_multimodal.constants import Modality, ModalityConverterApproach, ModalityConverterTask
from vorn_multimodal.testing import ScriptedAudioToText, registered, transcript

import vorn_tavrine.loader.audio as audio_package
from vorn_tavrine.loader.audio import audio_loader
from vorn_tavrine.loader.audio.audio_loader import AudioLoader, _build_default_converter_configs

YOUTUBE, WHISPER = ModalityConverterApproach.YOUTUBE, ModalityConverterApproach.WHISPER
SEGMENTS = transcript(("good morning", 0.0, 1.25), ("", 1.25, 2.0), ("bonjour", 2.0, 3.5, "fr"))


def scripted(name: str, **kwargs) -> dict:
    return {"approach_type": ModalityConverterApproach.SCRIPTED, "kwargs": {"name": name, **kwargs}}


@pytest.fixture
def wav(tmp_path) -> str:
    """Half a second of a 440 Hz tone, 16-bit mono at 8 kHz."""
    path = tmp_path / "greeting.wav"
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * n / 8000)))
                                 for n in range(4000)))
    return str(path)


@pytest.fixture
def builder():
    """The converter builder, recording its calls; builds scripted converters as the real one does."""
    real = audio_loader.build_modality_converter
    with mock.patch.object(audio_loader, "build_modality_converter", side_effect=real) as patched:
        yield patched


# ---------------------------------------------------------- construction --


def test_package_and_fields(builder):
    assert audio_package.__all__ == ["AudioLoader"]
    configs, keys = [scripted("x")], {"scripted": "k-1234"}
    loader = AudioLoader(configs, keys)
    assert list(vars(loader)) == ["logger", "default_converter_configs", "default_converter_api_keys",
                                  "_converter_cache"]
    assert loader.logger.name == "AudioLoader"
    assert loader.default_converter_configs is configs
    assert loader.default_converter_api_keys == keys and loader.default_converter_api_keys is not keys
    assert loader._converter_cache == {}
    empty = AudioLoader([])
    assert empty.default_converter_configs == [] and empty.default_converter_api_keys == {}
    builder.assert_not_called()


@pytest.mark.parametrize("env, whisper", [
    (None, {"approach_type": WHISPER}),
    ("", {"approach_type": WHISPER}),
    ("sk-from-env", {"approach_type": WHISPER, "kwargs": {"api_key": "sk-from-env"}}),
])
def test_default_configs(monkeypatch, env, whisper):
    if env is None:
        monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    else:
        monkeypatch.setenv("OPENAI_API_KEY", env)
    first = _build_default_converter_configs()
    assert first == [{"approach_type": YOUTUBE}, whisper]
    assert first[0]["approach_type"] is YOUTUBE
    second = _build_default_converter_configs()
    assert second == first and second is not first and second[1] is not first[1]
    loader = AudioLoader()
    monkeypatch.setenv("OPENAI_API_KEY", "sk-changed-later")
    assert loader.default_converter_configs == [{"approach_type": YOUTUBE}, whisper]


def test_explicit_configs_never_read_the_environment():
    with mock.patch.object(audio_loader, "_build_default_converter_configs") as defaults:
        AudioLoader([])
        AudioLoader([scripted("x")], {"whisper": "k"})
    defaults.assert_not_called()


def test_default_loader_tries_youtube_then_whisper_with_the_env_key(monkeypatch, wav):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-env-0001")
    answers = {YOUTUBE: ScriptedAudioToText(answer=ConnectionError("no transcript")),
               WHISPER: ScriptedAudioToText(answer=SEGMENTS)}
    with mock.patch.object(audio_loader, "build_modality_converter",
                           side_effect=lambda **kw: answers[kw["approach_type"]]) as built:
        elements = AudioLoader().load(wav)
    assert [e["text"] for e in elements] == ["good morning", "", "bonjour"]
    assert [c.kwargs for c in built.call_args_list] == [
        dict(source_modality=Modality.AUDIO, target_modality=Modality.TEXT,
             task_type=ModalityConverterTask.TRANSCRIPT, approach_type=YOUTUBE, preset=None),
        dict(source_modality=Modality.AUDIO, target_modality=Modality.TEXT,
             task_type=ModalityConverterTask.TRANSCRIPT, approach_type=WHISPER, preset=None, api_key="sk-env-0001"),
    ]
    assert answers[YOUTUBE].sources == answers[WHISPER].sources == [wav]


def test_the_stand_in_converters_fail_over_to_one_error(monkeypatch, wav):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    with pytest.raises(ValueError) as caught:
        AudioLoader().load(wav)
    assert str(caught.value).splitlines() == [
        f"All Audio to Text Converters failed to process audio file: {wav}",
        "Details:",
        f"Audio to Text Converter: YouTubeTranscriptAudioToText failed on {wav}: Source is not a YouTube link",
        f"Audio to Text Converter: WhisperAudioToText failed on {wav}: An API key is required for the Whisper "
        "approach",
    ]


# ------------------------------------------------------------ resolution --


W = {"approach_type": "whisper"}


@pytest.mark.parametrize("configs, keys, call_configs, call_keys, expected_kwargs", [
    ([W], None, None, None, [{}]),
    ([W], {"whisper": "k-inst"}, None, None, [{"api_key": "k-inst"}]),
    ([W], {"whisper": ""}, None, None, [{}]),
    ([{**W, "kwargs": {"api_key": "k-own"}}], {"whisper": "k-inst"}, None, {"whisper": "k-call"}, [{"api_key": "k-own"}]),
    ([{**W, "kwargs": {"api_key": None}}], {"whisper": "k-inst"}, None, None, [{"api_key": None}]),
    ([{**W, "kwargs": {"api_key": ""}}], {"whisper": "k-inst"}, None, None, [{"api_key": ""}]),
    ([W], {"whisper": "k-inst"}, None, {"whisper": ""}, [{}]),
    ([W], {"whisper": "k-inst"}, None, {"whisper": "k-call"}, [{"api_key": "k-call"}]),
    ([W], {"whisper": "k-inst"}, None, {}, [{"api_key": "k-inst"}]),
    ([W], None, [{**W, "preset": "p"}, {"approach_type": YOUTUBE}], {"youtube": "k-yt"},
     [{}, {"api_key": "k-yt"}]),
    ([W], {"whisper": "k-inst"}, [], None, []),
    ([{**W, "kwargs": {"temperature": 0}}], {"whisper": "k"}, None, None, [{"temperature": 0, "api_key": "k"}]),
], ids=["no key", "instance key", "empty instance key", "own key wins", "own null key kept", "own empty key kept",
        "empty call key hides", "call key replaces", "empty call map", "per-call list", "per-call empty list",
        "other kwargs kept"])
def test_resolution(configs, keys, call_configs, call_keys, expected_kwargs):
    loader = AudioLoader(configs, keys)
    before = copy.deepcopy((configs, keys, call_configs, call_keys))
    resolved = loader._resolve_converter_configs(call_configs, call_keys)
    assert [c["kwargs"] for c in resolved] == expected_kwargs
    source = configs if call_configs is None else call_configs
    assert [{k: v for k, v in c.items() if k != "kwargs"} for c in resolved] == \
           [{k: v for k, v in c.items() if k != "kwargs"} for c in source]
    assert (configs, keys, call_configs, call_keys) == before
    assert loader.default_converter_configs is configs


@pytest.mark.parametrize("config, error", [
    ({"kwargs": {}}, KeyError),
    ({"approach_type": "whisper", "kwargs": None}, TypeError),
])
def test_bad_config_fails_before_any_build(builder, config, error):
    with pytest.raises(error):
        AudioLoader([scripted("never"), config]).load("a.wav")
    builder.assert_not_called()


@pytest.mark.parametrize("name", ["source_modality", "target_modality", "task_type", "approach_type", "preset"])
def test_kwargs_cannot_repeat_a_fixed_builder_argument(builder, name):
    with pytest.raises(TypeError, match=f"multiple values for keyword argument '{name}'"):
        AudioLoader([{"approach_type": "scripted", "kwargs": {name: "x"}}]).load("a.wav")
    builder.assert_not_called()


# ----------------------------------------------------------------- cache --


@pytest.mark.parametrize("config", [
    {"approach_type": WHISPER, "kwargs": {"api_key": "k", "b": [1, 2.5, None]}, "preset": None},
    {"z": 1, "approach_type": "youtube", "kwargs": {"lang": "café ☕"}},
    {"approach_type": "scripted", "kwargs": {"path": pathlib.PurePosixPath("/a/b"), "when": object}},
])
def test_cache_key(config):
    text = json.dumps(config, sort_keys=True, separators=(",", ":"), ensure_ascii=True, default=str)
    key = AudioLoader._make_converter_cache_key(config)
    assert key == hashlib.sha256(text.encode("utf-8")).hexdigest()
    assert len(key) == 64 and key == key.lower()
    changed = copy.deepcopy(config)
    changed.setdefault("kwargs", {})["api_key"] = "other"
    assert AudioLoader._make_converter_cache_key(changed) != key


def test_converters_are_built_once_and_reused(builder, caplog):
    converter = ScriptedAudioToText(answer=SEGMENTS)
    with registered("cached", converter):
        loader = AudioLoader([scripted("cached"), scripted("cached")])
        with caplog.at_level(logging.DEBUG, logger="AudioLoader"):
            loader.load("a.wav")
        first = [(r.levelno, r.msg, r.args) for r in caplog.records if "onverter" in r.msg]
        caplog.clear()
        with caplog.at_level(logging.DEBUG, logger="AudioLoader"):
            loader.load("a.wav")
        second = [(r.levelno, r.msg, r.args) for r in caplog.records if "onverter" in r.msg]
    assert builder.call_count == 1 and len(converter.builds) == 1
    assert first == [(logging.INFO, "Initializing converter '%s'", ("scripted",)),
                     (logging.DEBUG, "Reusing cached converter for approach '%s'", ("scripted",))]
    assert second == [(logging.DEBUG, "Reusing cached converter for approach '%s'", ("scripted",))] * 2
    assert list(loader._converter_cache.values()) == [converter]


def test_a_new_key_gets_its_own_converter(builder):
    with registered("keyed", ScriptedAudioToText(answer=SEGMENTS)) as converter:
        loader = AudioLoader([scripted("keyed")], {"scripted": "k-first"})
        loader.load("a.wav")
        loader.load("a.wav", converter_api_keys={"scripted": "k-second"})
        loader.load("a.wav")
    assert [b["api_key"] for b in converter.builds] == ["k-first", "k-second"]
    assert len(loader._converter_cache) == 2


def test_a_build_error_keeps_the_converters_built_before(builder):
    with registered("early", ScriptedAudioToText(answer=SEGMENTS)):
        loader = AudioLoader([scripted("early"), scripted("missing")])
        with pytest.raises(ValueError, match="No scripted speech-to-text converter named 'missing'"):
            loader.load("a.wav")
        assert len(loader._converter_cache) == 1


# ----------------------------------------------------------- transcribing --


def test_first_converter_that_returns_wins_even_with_nothing():
    empty, later = ScriptedAudioToText(answer=[]), ScriptedAudioToText(answer=SEGMENTS)
    with registered("empty", empty), registered("later", later):
        assert AudioLoader([scripted("empty"), scripted("later")]).load("a.wav") == []
    assert empty.sources == ["a.wav"] and later.sources == []


def test_failures_fall_through_to_the_next(caplog):
    failing = [ScriptedAudioToText(answer=RuntimeError("codec missing")), ScriptedAudioToText(answer=ValueError())]
    with registered("f1", failing[0]), registered("f2", failing[1]), \
            registered("ok", ScriptedAudioToText(answer=SEGMENTS)), \
            caplog.at_level(logging.DEBUG, logger="AudioLoader"):
        elements = AudioLoader([scripted("f1"), scripted("f2"), scripted("ok")]).load("a.wav")
        assert len(elements) == 3
        with pytest.raises(ValueError) as caught:
            AudioLoader([scripted("f1"), scripted("f2")]).load("a.wav")
    details = ["Audio to Text Converter: ScriptedAudioToText failed on a.wav: codec missing",
               "Audio to Text Converter: ScriptedAudioToText failed on a.wav: "]
    assert str(caught.value) == "All Audio to Text Converters failed to process audio file: a.wav\nDetails:\n" + \
        "\n".join(details)
    debug = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG and r.msg.startswith("Audio")]
    assert debug == details * 2


@pytest.mark.parametrize("instance, per_call", [([], None), ([scripted("unused")], [])])
def test_no_converters(instance, per_call):
    loader = AudioLoader(instance)
    with pytest.raises(ValueError) as caught:
        loader.load("talk.mp3", converter_configs=per_call)
    assert str(caught.value) == ("No audio to text converters provided for AudioLoader; cannot transcribe "
                                 "'talk.mp3'. Provide at least one audio to text converter.")
    assert loader.default_converter_configs == instance


def test_per_call_configs_work_on_an_empty_instance():
    with registered("call", ScriptedAudioToText(answer=SEGMENTS)):
        loader = AudioLoader([])
        assert len(loader.load("a.wav", converter_configs=[scripted("call")])) == 3
        with pytest.raises(ValueError, match="No audio to text converters"):
            loader.load("a.wav", converter_configs=None)


def test_an_interrupt_is_not_a_converter_failure():
    later = ScriptedAudioToText(answer=SEGMENTS)
    with registered("stop", ScriptedAudioToText(answer=KeyboardInterrupt)), registered("later", later):
        with pytest.raises(KeyboardInterrupt):
            AudioLoader([scripted("stop"), scripted("later")]).load("a.wav")
    assert later.sources == []


def test_syncify_is_looked_up_on_the_module():
    calls = []
    real = audio_loader.syncify

    def spy(fn):
        calls.append(fn)
        return real(fn)

    with registered("bridged", ScriptedAudioToText(answer=SEGMENTS)), mock.patch.object(audio_loader, "syncify", spy):
        AudioLoader([scripted("bridged")]).load("a.wav")
    assert len(calls) == 1 and calls[0].__name__ == "convert"


# -------------------------------------------------------------- elements --


def test_elements(wav):
    converter = ScriptedAudioToText(answer=SEGMENTS)
    earlier = [{"text": "earlier", "structure": "uncategorized", "metadata": {}}]
    with registered("elements", converter):
        loader = AudioLoader([scripted("elements")])
        elements = loader.load(wav, earlier)
        renamed = loader.load(wav, original_source="https://example.invalid/talk")
        blank = loader.load(wav, original_source="")
    assert converter.sources == [wav] * 3
    assert [e["text"] for e in elements] == ["good morning", "", "bonjour"]
    assert {e["structure"] for e in elements} == {"uncategorized"}
    for element, segment in zip(elements, SEGMENTS):
        md = element["metadata"]
        assert list(md) == ["source", "source_type", "loaded_datetime", "start_time", "end_time", "lang_id"]
        assert (md["source"], md["source_type"]) == ("greeting.wav", "audio")
        assert (md["start_time"], md["end_time"], md["lang_id"]) == (segment.start_time, segment.end_time,
                                                                     segment.lang_id)
    assert len({e["metadata"]["loaded_datetime"] for e in elements}) == 1
    assert {e["metadata"]["source"] for e in renamed} == {"https://example.invalid/talk"}
    assert {e["metadata"]["source"] for e in blank} == {"greeting.wav"}


# ---------------------------------------------------------------- secrets --


def test_api_keys_never_reach_the_log(builder, caplog, monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-env-SECRET-0")
    echo = ScriptedAudioToText(by_source={"a.wav": RuntimeError("key sk-call-SECRET-2 refused")},
                               answer=RuntimeError("keys sk-own-SECRET-1 and sk-inst-SECRET-3 refused"))
    with registered("echo", echo), caplog.at_level(logging.DEBUG):
        loader = AudioLoader([scripted("echo", api_key="sk-own-SECRET-1"), scripted("echo")],
                             {"scripted": "sk-inst-SECRET-3"})
        with pytest.raises(ValueError) as first:
            loader.load("b.wav")
        with pytest.raises(ValueError) as second:
            loader.load("a.wav", converter_api_keys={"scripted": "sk-call-SECRET-2"})
    assert "SECRET" not in caplog.text
    assert "SECRET" not in str(first.value) + str(second.value)
    assert "[redacted]" in str(first.value) and "[redacted]" in str(second.value)
    assert "Initializing converter 'scripted'" in caplog.text
