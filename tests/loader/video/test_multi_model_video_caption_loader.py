"""The multi-model video caption loader: the preset and configurations of a
call (or the defaults, as one set), the shaping of both configurations and
their API keys, the converter built per call, the options handed on, and the
elements kept."""

from __future__ import annotations

import copy
import itertools
import logging
from unittest import mock

import pytest
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import (
    HybridPreset,
    HybridVideoToCaption,
)
from vorn_multimodal.testing import ScriptedVideoToCaption, registered

import vorn_tavrine.loader.video as video_package
from vorn_tavrine.loader.video import multi_model_video_caption_loader as module
from vorn_tavrine.loader.video.multi_model_video_caption_loader import MultiModelVideoCaptionLoader
from vorn_tavrine.loader.video.video_caption_loader import VideoCaptionLoader

LM, AUDIO, KALMIR = HybridPreset.E2E_LM_ONLY, HybridPreset.E2E_AUDIO_DRIVEN, HybridPreset.KALMIR_E2E_AUDIO_DRIVEN
SECRET = "sk-very-secret"
_names = itertools.count()

PARTIAL = ("Partial configuration is not allowed: `preset_name` is required when providing per-request model kwargs "
           "(`video_captioner_kwargs` or `video_transcriber_kwargs`).")
MISSING_PRESET = ("`preset_name` is required but was not provided, and no `default_preset_name` was set at "
                  "initialization.")


def empty_config(option, preset):
    return f"`{option}` is required for preset `{preset}` but was empty."


def missing_model(option):
    return f"`model_id` is required in `{option}` but was not provided."


def test_package_exports_the_loaders():
    assert video_package.__all__ == ["MultiModelVideoCaptionLoader", "VideoTranscriptLoader", "VideoCaptionLoader"]
    assert video_package.MultiModelVideoCaptionLoader is MultiModelVideoCaptionLoader
    assert video_package.VideoCaptionLoader is VideoCaptionLoader


def test_required_options_by_preset():
    table = MultiModelVideoCaptionLoader.REQUIRED_KWARGS_BY_PRESET
    assert list(table.items()) == [(LM, "video_captioner_kwargs"), (AUDIO, "video_transcriber_kwargs"),
                                   (KALMIR, "video_transcriber_kwargs")]


def test_constructor_fields():
    loader = MultiModelVideoCaptionLoader()
    assert vars(loader) == {"model_api_keys": {}, "default_preset_name": None, "default_video_captioner_kwargs": {},
                            "default_video_transcriber_kwargs": {}, "logger": loader.logger}
    assert loader.logger.name == "MultiModelVideoCaptionLoader"
    keys, captioner = {"m": "k"}, {"model_id": "m"}
    given = MultiModelVideoCaptionLoader(keys, "not validated", captioner, {})
    assert given.model_api_keys is keys and given.default_video_captioner_kwargs is captioner
    assert given.default_preset_name == "not validated" and given.default_video_transcriber_kwargs == {}


# ------------------------------------------------------------ configuration --


@pytest.mark.parametrize("init, call, message", [
    ({}, (None, None, None), MISSING_PRESET),
    ({}, (None, {}, {}), MISSING_PRESET),
    ({"default_preset_name": LM, "default_video_captioner_kwargs": {"model_id": "m"}},
     (None, {"model_id": "other"}, None), PARTIAL),
    ({}, (None, None, {"model_id": "t"}), PARTIAL),
    ({"default_preset_name": LM, "default_video_captioner_kwargs": {"model_id": "m"}},
     (LM, None, None), empty_config("video_captioner_kwargs", "e2e_lm_only")),
    ({}, (AUDIO, {"model_id": "m"}, None), empty_config("video_transcriber_kwargs", "e2e_audio_driven")),
    ({"default_preset_name": KALMIR, "default_video_captioner_kwargs": {"model_id": "m"}},
     (None, None, None), empty_config("video_transcriber_kwargs", "kalmir_e2e_audio_driven")),
    ({}, (LM, {"model_id": ""}, None), missing_model("video_captioner_kwargs")),
    ({}, (LM, {"lm_invoker_kwargs": {"model_id": "m"}}, None), missing_model("video_captioner_kwargs")),
    ({}, (KALMIR, None, {"model_id": None, "api_key": "k"}), missing_model("video_transcriber_kwargs")),
    ({}, ("bogus", {"model_id": "m"}, None),
     "Unsupported `preset_name`: bogus. Supported presets: e2e_lm_only, e2e_audio_driven, kalmir_e2e_audio_driven."),
    ({}, (["not", "hashable"], None, None), "Unsupported `preset_name`: ['not', 'hashable']. Supported presets: "),
    ({"default_preset_name": "bogus"}, (None, None, None), "Unsupported `preset_name`: bogus."),
])
def test_configuration_errors(init, call, message):
    loader = MultiModelVideoCaptionLoader(**init)
    with pytest.raises(ValueError) as raised:
        loader._resolve_config(*call)
    assert str(raised.value).startswith(message)


def test_errors_come_before_anything_is_logged_or_built(caplog):
    with mock.patch.object(module, "HybridVideoToCaption") as hybrid, caplog.at_level(logging.DEBUG):
        with pytest.raises(ValueError, match="Partial configuration"):
            MultiModelVideoCaptionLoader().load("v.webm", video_transcriber_kwargs={"model_id": "t"})
    hybrid.from_preset.assert_not_called()
    assert caplog.records == []


def test_default_path_takes_the_defaults_as_one_set_and_leaves_them_unchanged():
    nested = {"temperature": 0.2, "credentials": "old"}
    captioner = {"model_id": "cap/model", "api_key": SECRET, "lm_invoker_kwargs": nested, "transform": "x"}
    transcriber = {"model_id": "asr/model", "language": "en"}
    loader = MultiModelVideoCaptionLoader({"asr/model": "asr-key"}, LM, captioner, transcriber)
    before = copy.deepcopy((captioner, transcriber))
    for call in [(None, None, None), (None, {}, {})]:
        preset, shaped_captioner, shaped_transcriber = loader._resolve_config(*call)
        assert preset is LM
        assert shaped_captioner == {"transform": "x", "lm_invoker_kwargs": {
            "temperature": 0.2, "credentials": SECRET, "model_id": "cap/model"}}
        assert shaped_transcriber == {"model_id": "asr/model", "language": "en", "api_key": "asr-key"}
        assert shaped_captioner["lm_invoker_kwargs"] is not nested
    assert (captioner, transcriber) == before and loader.default_video_captioner_kwargs["lm_invoker_kwargs"] is nested


def test_given_preset_never_consults_the_defaults():
    loader = MultiModelVideoCaptionLoader(default_preset_name=AUDIO, default_video_transcriber_kwargs={"model_id": "t"})
    preset, captioner, transcriber = loader._resolve_config(LM, {"model_id": "c"}, None)
    assert (preset, transcriber) == (LM, {})
    assert captioner == {"lm_invoker_kwargs": {"model_id": "c"}}


def test_audio_preset_shapes_both_configurations_without_a_captioner_model():
    loader = MultiModelVideoCaptionLoader()
    _, captioner, transcriber = loader._resolve_config(AUDIO, {"fps": 2}, {"model_id": "asr"})
    assert captioner == {"fps": 2, "lm_invoker_kwargs": {"model_id": None}}
    assert transcriber == {"model_id": "asr"}


def test_preset_as_its_text_is_accepted():
    preset, _, _ = MultiModelVideoCaptionLoader()._resolve_config("e2e_lm_only", {"model_id": "m"}, None)
    assert preset == LM


# ------------------------------------------------------------------ shaping --


@pytest.mark.parametrize("keys, inline, expected", [
    ({"m": "stored"}, "", ""),
    ({"m": "stored"}, "given", "given"),
    ({"m": "stored"}, None, "stored"),
    ({"m": ""}, None, None),
    ({"m": None}, None, None),
    ({}, None, None),
])
def test_resolve_api_key(keys, inline, expected):
    assert MultiModelVideoCaptionLoader(keys)._resolve_api_key("m", inline) == expected


def test_resolve_api_key_never_raises():
    loader = MultiModelVideoCaptionLoader({"m": "k"})
    assert loader._resolve_api_key(None, None) is None
    assert loader._resolve_api_key(["unhashable"], None) is None


@pytest.mark.parametrize("given, keys, expected", [
    ({"model_id": "m", "api_key": "", "transform": 1}, {"m": "stored"},
     {"transform": 1, "lm_invoker_kwargs": {"model_id": "m", "credentials": ""}}),
    ({"transform": 1, "model_id": "m", "api_key": None}, {"m": ""},
     {"transform": 1, "lm_invoker_kwargs": {"model_id": "m"}}),
    ({"model_id": "m", "lm_invoker_kwargs": {"credentials": "caller", "model_id": "old", "seed": 3}}, {},
     {"lm_invoker_kwargs": {"credentials": "caller", "model_id": "m", "seed": 3}}),
    ({"model_id": "m", "lm_invoker_kwargs": {"credentials": "caller"}}, {"m": "stored"},
     {"lm_invoker_kwargs": {"credentials": "stored", "model_id": "m"}}),
    ({"lm_invoker_kwargs": None, "a": 1}, {}, {"a": 1, "lm_invoker_kwargs": {"model_id": None}}),
])
def test_build_captioner_kwargs(given, keys, expected):
    before = copy.deepcopy(given)
    shaped = MultiModelVideoCaptionLoader(keys)._build_captioner_kwargs(given)
    assert shaped == expected
    assert list(shaped) == list(expected) and list(shaped["lm_invoker_kwargs"]) == list(expected["lm_invoker_kwargs"])
    assert given == before


@pytest.mark.parametrize("given, keys, expected", [
    ({"model_id": "m", "api_key": "", "x": 1}, {"m": "stored"}, {"model_id": "m", "api_key": "", "x": 1}),
    ({"model_id": "m", "x": 1}, {"m": "stored"}, {"model_id": "m", "x": 1, "api_key": "stored"}),
    ({"model_id": "m", "api_key": None}, {"m": ""}, {"model_id": "m", "api_key": None}),
    ({"model_id": "m"}, {"m": ""}, {"model_id": "m"}),
])
def test_build_transcriber_kwargs(given, keys, expected):
    before = dict(given)
    shaped = MultiModelVideoCaptionLoader(keys)._build_transcriber_kwargs(given)
    assert shaped == expected and list(shaped) == list(expected) and shaped is not given
    assert given == before


# --------------------------------------------------------------------- load --


def scripted(*segments, summary="A summary."):
    return ScriptedVideoToCaption.of(summary, [{"segment_caption": list(c)} for c in segments])


@pytest.mark.parametrize("preset, options, denormalize", [
    (LM, {"video_captioner_kwargs": {"model_id": "scripted/{}", "api_key": SECRET, "transform": "t"}}, True),
    (AUDIO, {"video_transcriber_kwargs": {"model_id": "scripted/{}"}}, False),
    (KALMIR, {"video_transcriber_kwargs": {"model_id": "scripted/{}"},
              "video_captioner_kwargs": {"model_id": "vlm/model"}}, False),
])
def test_load_builds_the_converter_for_the_call(tmp_path, caplog, preset, options, denormalize):
    name = f"multi-{next(_names)}"
    options = {k: {kk: (v.format(name) if isinstance(v, str) else v) for kk, v in c.items()}
               for k, c in options.items()}
    path = tmp_path / "clip.webm"
    path.write_bytes(b"")
    captioner = scripted(["one"], ["two", "more"])
    with registered(name, captioner), caplog.at_level(logging.DEBUG):
        loader = MultiModelVideoCaptionLoader({"vlm/model": SECRET})
        elements = loader.load(str(path), preset_name=preset, segment_level_elements=True, **options)
    assert [e["text"] for e in elements] == ["one", "two more"]
    assert elements[0]["metadata"]["source"] == "clip.webm"  # the path itself, as the metadata records a file
    [call] = captioner.calls
    assert call.preset_name is preset and call.denormalize_time is denormalize
    expected = loader._resolve_config(preset, options.get("video_captioner_kwargs"),
                                      options.get("video_transcriber_kwargs"))
    assert (call.video_captioner_kwargs, call.transcriber_kwargs) == expected[1:]
    [record] = [r for r in caplog.records if r.name == "MultiModelVideoCaptionLoader"]
    assert record.levelno == logging.INFO
    assert record.msg == ("Building video captioner \u2014 preset: %s, video_captioner_kwargs: %s, "
                          "video_transcriber_kwargs: %s")
    assert record.args == (preset, list(expected[1]), list(expected[2]))
    assert SECRET not in caplog.text


def test_logged_captioner_keys():
    with mock.patch.object(module, "VideoCaptionLoader") as caption_loader, mock.patch.object(module.LoggerManager,
                                                                                           "get_logger") as get:
        caption_loader.return_value.load.return_value = [{"text": "t"}]
        loader = MultiModelVideoCaptionLoader()
        loader.load("v.webm", preset_name=LM,
                    video_captioner_kwargs={"transform": 1, "model_id": "m", "api_key": SECRET})
    args = get.return_value.info.call_args.args
    assert args[1:] == (LM, ["transform", "lm_invoker_kwargs"], [])


@pytest.mark.parametrize("options, passed", [
    ({}, {"original_source": "v.webm", "segment_level_elements": False}),
    ({"original_source": None, "segment_level_elements": None},
     {"original_source": None, "segment_level_elements": None}),
    ({"original_source": "name", "segment_level_elements": True, "colour": "blue"},
     {"original_source": "name", "segment_level_elements": True}),
])
def test_options_handed_to_the_caption_loader(options, passed):
    earlier = [{"text": "earlier"}]
    with mock.patch.object(module, "VideoCaptionLoader") as caption_loader, \
            mock.patch.object(module, "HybridVideoToCaption") as hybrid:
        caption_loader.return_value.load.return_value = [{"text": "t"}]
        MultiModelVideoCaptionLoader().load("v.webm", earlier, preset_name=AUDIO,
                                            video_transcriber_kwargs={"model_id": "m"}, **options)
    converter = hybrid.from_preset.return_value
    hybrid.from_preset.assert_called_once_with(preset_name=AUDIO, video_captioner_kwargs={},
                                               transcriber_kwargs={"model_id": "m"})
    assert converter.denormalize_time is False
    caption_loader.assert_called_once_with(converter)
    caption_loader.return_value.load.assert_called_once_with("v.webm", earlier, **passed)


@pytest.mark.parametrize("returned, kept", [
    ([{"text": "a"}, {"text": ""}, {"text": None}, {"structure": "video"}, {"text": "b"}], ["a", "b"]),
])
def test_elements_without_text_are_dropped(returned, kept):
    with mock.patch.object(module, "VideoCaptionLoader") as caption_loader:
        caption_loader.return_value.load.return_value = returned
        out = MultiModelVideoCaptionLoader().load("v.webm", preset_name=LM, video_captioner_kwargs={"model_id": "m"})
    assert [e["text"] for e in out] == kept


def test_no_element_with_text_is_an_error_naming_the_source(caplog):
    with mock.patch.object(module, "VideoCaptionLoader") as caption_loader, caplog.at_level(logging.WARNING):
        caption_loader.return_value.load.return_value = [{"text": ""}, {"metadata": {}}]
        with pytest.raises(ValueError) as raised:
            MultiModelVideoCaptionLoader().load("path/v.webm", preset_name=LM, original_source="Shown name",
                                                video_captioner_kwargs={"model_id": "m"})
    assert str(raised.value) == "Video captioner returned no elements with text for path/v.webm"
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "Video captioner returned no elements with text for path/v.webm"]


def test_whole_video_summary_empty_is_an_error(tmp_path):
    name = f"multi-{next(_names)}"
    with registered(name, scripted(["c"], summary="")):
        with pytest.raises(ValueError, match="no elements with text"):
            MultiModelVideoCaptionLoader().load(str(tmp_path / "v.webm"), preset_name=LM,
                                                video_captioner_kwargs={"model_id": f"scripted/{name}"})


def test_converter_errors_propagate_and_leave_the_instance_unchanged():
    loader = MultiModelVideoCaptionLoader({"m": "k"}, LM, {"model_id": "m"}, {})
    before = copy.deepcopy(vars(loader) | {"logger": None})
    with pytest.raises(ConnectionError):  # a hosted model cannot be reached from here
        loader.load("v.webm")
    with mock.patch.object(HybridVideoToCaption, "from_preset", side_effect=RuntimeError("bad preset")):
        with pytest.raises(RuntimeError, match="bad preset"):
            loader.load("v.webm")
    assert vars(loader) | {"logger": None} == before


def test_each_call_builds_its_own_converter_and_caption_loader():
    built = []

    class Recording(VideoCaptionLoader):
        def __init__(self, converter):
            built.append(converter)
            super().__init__(converter)

        def load(self, source, loaded_elements=None, **kwargs):
            return [{"text": "t"}]

    loader = MultiModelVideoCaptionLoader()
    with mock.patch.object(module, "VideoCaptionLoader", Recording):
        loader.load("v.webm", preset_name=LM, video_captioner_kwargs={"model_id": "a"})
        loader.load("v.webm", preset_name=AUDIO, video_transcriber_kwargs={"model_id": "b"})
    assert len(built) == 2 and built[0] is not built[1]
    assert [(c.preset_name, c.denormalize_time) for c in built] == [(LM, True), (AUDIO, False)]
