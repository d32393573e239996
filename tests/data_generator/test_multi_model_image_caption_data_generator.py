"""The multi-model caption generator end to end with scripted invokers."""

from __future__ import annotations

import hashlib
import json
import logging
from unittest import mock

import pytest

import vorn_tavrine.data_generator.image_data_generator.multi_model_image_caption_data_generator as module
from generator_helpers import element, messages
from vorn_multimodal.modality_converter.image_to_text.image_to_caption import prompts
from vorn_tavrine.data_generator.image_data_generator import (
    ImageCaptionDataGenerator,
    MultiModelImageCaptionDataGenerator,
)

LOGGER = "MultiModelImageCaptionDataGenerator"
PNG_B64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="


def image(media_id="a"):
    media = [{"media_id": media_id, "media_type": "image", "media_content_type": "base64", "media_content": PNG_B64}]
    return element("", "image", media=media)


@pytest.fixture
def builds(monkeypatch):
    """The arguments of every build_lm_invoker call."""
    seen = []
    real = module.build_lm_invoker

    def recording(**kwargs):
        seen.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(module, "build_lm_invoker", recording)
    return seen


def test_construction_and_constants():
    generator = MultiModelImageCaptionDataGenerator()
    assert list(vars(generator)) == ["_image_caption_data_generators", "default_model_api_keys", "logger"]
    assert generator.default_model_api_keys == {} and generator.logger.name == LOGGER
    assert module.DEFAULT_MODEL_ID == "google/gemini-2.5-flash"
    assert module.DEFAULT_SYSTEM_PROMPT == prompts.DEFAULT_SYSTEM_PROMPT


def test_list_without_images_is_returned_as_it_is(builds):
    source = [element("a"), element("b", "table")]
    assert MultiModelImageCaptionDataGenerator().generate(source, model_id="nobody/never") is source
    assert builds == []
    with pytest.raises(KeyError):
        MultiModelImageCaptionDataGenerator().generate([{"text": "x", "metadata": {}}, image()])


def test_captions_through_the_model_and_reuses_the_generator(scripted, builds, caplog):
    caplog.set_level(logging.DEBUG)
    invoker, model_id = scripted(default="A chart\nA bar chart")
    generator = MultiModelImageCaptionDataGenerator({model_id: "constructor-key"})
    options = dict(model_id=model_id, retry_config={"max_retries": 1, "base_delay": 0.0}, element_processing_limit=1)
    result = generator.generate([element("intro"), image("m1")], **options)
    assert result[1]["text"] == "A chart\nA bar chart\n\n[m1](Caption: A chart)"
    assert result[1]["metadata"]["caption_model_id"] == model_id
    call = invoker.calls[0]
    assert call.system == prompts.DEFAULT_SYSTEM_PROMPT and "Write 5 caption(s)." in call.user
    assert len(call.extra_contents) == 1
    assert builds[0]["credentials"] == "constructor-key"
    assert set(builds[0]["config"]) == {"retry_config"}
    generator.generate([image("m2")], **options)
    assert len(builds) == 1 and len(generator._image_caption_data_generators) == 1
    (delegate,) = generator._image_caption_data_generators.values()
    assert isinstance(delegate, ImageCaptionDataGenerator)
    lines = messages(caplog, LOGGER)
    assert lines.count(f"API Key explicitly provided for model '{model_id}'") == 1
    assert sum(line.startswith("Skipping initialization of image caption data generator for key '") for line in lines) == 1
    assert not any("constructor-key" in line for line in lines)


def test_generator_key_format():
    generator = MultiModelImageCaptionDataGenerator()
    key = generator._create_generator_key("m/x", "s", "u", {"b": 1, "a": "é"}, {}, None)
    retry = '{"a":"\\u00e9","b":1}'
    combined = json.dumps(["m/x", "s", "u", retry, "{}", None], separators=(",", ":"))
    assert key == hashlib.sha256(combined.encode()).hexdigest()
    assert generator._create_generator_key("m/x", "s", "u", {"a": "é", "b": 1}, {}, None) == key
    assert generator._create_generator_key("m/x", "s", "u", {"a": "é", "b": 1}, {}, "") != key
    with pytest.raises(TypeError):
        generator._create_generator_key("m/x", "s", "u", {"a": object()}, {}, None)


def test_logged_keys_leave_the_api_key_out(scripted, caplog):
    caplog.set_level(logging.DEBUG)
    _, model_id = scripted()
    generator = MultiModelImageCaptionDataGenerator()
    generator.generate([image()], model_id=model_id, api_key="secret-one")
    generator.generate([image()], model_id=model_id, api_key="secret-two")
    assert len(generator._image_caption_data_generators) == 2
    real_keys = list(generator._image_caption_data_generators)
    text = "\n".join(messages(caplog, LOGGER))
    assert "secret" not in text and not any(key in text for key in real_keys)
    key_lines = [line for line in messages(caplog, LOGGER) if line.startswith("Generator key for model")]
    assert len(key_lines) == 2 and key_lines[0] == key_lines[1]
    assert key_lines[0].endswith(", default hyperparameters '{}'")
    record = next(r for r in caplog.records if r.getMessage() == key_lines[0])
    assert record.msg.startswith("Generator key for model '%s'") and record.args[0] == model_id


@pytest.mark.parametrize(
    ("options", "credentials"),
    [({"api_key": ""}, ""), ({"api_key": None}, "absent"), ({}, "absent"), ({"api_key": "k"}, "k")],
)
def test_api_key_resolution(scripted, builds, caplog, options, credentials):
    caplog.set_level(logging.DEBUG)
    _, model_id = scripted()
    MultiModelImageCaptionDataGenerator().generate([image()], model_id=model_id, **options)
    assert builds[0].get("credentials", "absent") == credentials
    explicit = f"API Key explicitly provided for model '{model_id}'" in messages(caplog, LOGGER)
    assert explicit == (credentials != "absent")


@pytest.mark.parametrize(
    ("retry", "hyper", "config_keys"),
    [({}, {}, None), ({}, {"temperature": 0.1}, ["default_hyperparameters"]),
     ({"max_retries": 2}, {"top_p": 1}, ["retry_config", "default_hyperparameters"])],
)
def test_invoker_config(scripted, builds, retry, hyper, config_keys):
    _, model_id = scripted()
    MultiModelImageCaptionDataGenerator().generate(
        [image()], model_id=model_id, retry_config=retry, default_hyperparameters=hyper
    )
    if config_keys is None:
        assert "config" not in builds[0]
    else:
        assert list(builds[0]["config"]) == config_keys


def test_failed_build_is_not_kept_and_is_tried_again(caplog):
    caplog.set_level(logging.INFO)
    generator = MultiModelImageCaptionDataGenerator()
    for _ in range(2):
        with pytest.raises(ValueError, match="Unknown model provider"):
            generator.generate([image()], model_id="nowhere/model")
    assert generator._image_caption_data_generators == {}
    assert sum(line.startswith("Initializing image caption data generator") for line in messages(caplog, LOGGER)) == 2


def test_delegate_gets_the_call_options(scripted):
    _, model_id = scripted()
    generator = MultiModelImageCaptionDataGenerator()
    with mock.patch.object(ImageCaptionDataGenerator, "generate", autospec=True, return_value=["done"]) as delegate:
        assert generator.generate([image()], model_id=model_id, element_processing_limit=3, other=1) == ["done"]
    assert delegate.call_args.kwargs == {"model_id": model_id, "element_processing_limit": 3, "other": 1}
