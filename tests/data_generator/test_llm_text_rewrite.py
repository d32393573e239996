"""LLM text rewrite: settings, selection, processors, image context and bounded rewriting."""

from __future__ import annotations

import base64
import copy
import hashlib
import json
import logging

import pytest
from pydantic import ValidationError

import vorn_tavrine.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator as module
from vorn_core.utils.retry import RetryConfig
from vorn_inference import Attachment
from vorn_inference.testing import Reply
from vorn_tavrine.data_generator import LLMTextRewriteDataGenerator
from vorn_tavrine.model.element import Element

from generator_helpers import element, messages

LOGGER = "LLMTextRewriteDataGenerator"
SECRET = "sk-live-abcdef0123456789"
PNG_B64 = base64.b64encode(b"\x89PNG\r\n\x1a\n" + b"\x00" * 8).decode()


def image(content=PNG_B64, content_type="base64", media_type="image"):
    return {"media_id": "m", "media_type": media_type, "media_content": content, "media_content_type": content_type}


@pytest.fixture
def make(scripted):
    """A generator whose default model is a scripted one; gives (generator, invoker)."""

    def build(*args, constructor=None, **kwargs):
        invoker, model_id = scripted(*args, **kwargs)
        return LLMTextRewriteDataGenerator(default_model_id=model_id, **(constructor or {})), invoker

    return build


@pytest.fixture
def build_spy(monkeypatch):
    seen = []
    real = module.build_lm_invoker

    def spy(**kwargs):
        seen.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(module, "build_lm_invoker", spy)
    return seen


def inner(user_message):
    return user_message.removeprefix("<ELEMENT_TEXT>\n").removesuffix("\n</ELEMENT_TEXT>")


# --- settings ---------------------------------------------------------------------


def test_default_prompts():
    prompt = module.DEFAULT_SYSTEM_PROMPT
    assert len(prompt) == 1736 and prompt.startswith("\n<ROLE>\nYou are a precise document text cleaning")
    lines = prompt[1:].split("\n")
    assert lines[-1] == "" and len(lines) - 1 == 58 and lines[:-1].count("") == 10
    assert "   - Use ONLY Markdown pipe tables (`|`)." in lines and lines[-2] == "</OUTPUT_RULES>"
    assert module.DEFAULT_USER_PROMPT == "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>" and len(module.DEFAULT_USER_PROMPT) == 37
    assert (module.DEFAULT_MODEL_ID, module.DEFAULT_MAX_CONCURRENT_REQUESTS) == ("google/gemini-2.5-flash", 25)


def test_constructor_state():
    keys, hyper, structures = {"m/x": "k"}, {"temperature": 0}, ["table"]
    gen = LLMTextRewriteDataGenerator(keys, "m/x", "S", "U {text}", False, structures, hyper, None, False, 1)
    assert list(vars(gen)) == [
        "_lm_request_processors", "default_model_api_keys", "logger", "default_model_id", "default_system_prompt",
        "default_user_prompt", "default_text_rewrite_enabled", "default_structures_to_rewrite",
        "default_hyperparameters", "default_retry_config", "default_include_media_images_as_context",
        "default_max_concurrent_requests"]
    assert gen.default_model_api_keys is keys and gen.default_hyperparameters is hyper
    assert gen.default_structures_to_rewrite is structures and gen.default_retry_config == {}
    plain = LLMTextRewriteDataGenerator()
    assert (plain.default_model_api_keys, plain.default_model_id, plain.default_text_rewrite_enabled,
            plain.default_include_media_images_as_context, plain.default_max_concurrent_requests) == (
        {}, "google/gemini-2.5-flash", True, True, 25)
    assert plain.default_system_prompt == module.DEFAULT_SYSTEM_PROMPT


@pytest.mark.parametrize("value", [0, -1])
def test_constructor_rejects_a_limit_below_one(value):
    with pytest.raises(ValueError) as info:
        LLMTextRewriteDataGenerator(max_concurrent_requests=value)
    assert str(info.value) == (f"max_concurrent_requests must be >= 1, got {value}. This parameter controls the "
                               "maximum number of concurrent LLM API requests.")


@pytest.mark.parametrize("enabled", [False, None, 0, ""])
def test_disabled_call_returns_the_input_itself(caplog, enabled):
    caplog.set_level(logging.INFO)
    given = [{"malformed": True}]
    gen = LLMTextRewriteDataGenerator()
    assert gen.generate(given, text_rewrite_enabled=enabled, max_concurrent_requests=0) is given
    assert messages(caplog, LOGGER) == ["LLM text rewrite data generator is disabled."]


@pytest.mark.parametrize(("elements", "structures"), [([], None), ([element()], []), ([element()], ["table"])])
def test_nothing_selected_returns_the_input_itself(make, caplog, elements, structures):
    caplog.set_level(logging.INFO)
    gen, invoker = make()
    assert gen.generate(elements, structures_to_rewrite=structures, max_concurrent_requests=0) is elements
    assert messages(caplog, LOGGER) == ["No elements match structures_to_rewrite. Skipping LLM text rewrite."]
    assert gen._lm_request_processors == {} and invoker.builds == []


def test_call_limit_below_one_raises_when_there_is_work(make):
    gen, _ = make()
    with pytest.raises(ValueError, match="^max_concurrent_requests must be >= 1, got 0. This parameter"):
        gen.generate([element()], max_concurrent_requests=0)
    assert gen._lm_request_processors == {}


def test_only_chosen_structures_go_to_the_model(make):
    gen, invoker = make(respond=lambda call: inner(call.user).upper(),
                        constructor={"default_structures_to_rewrite": ["title"]})
    given = [element("p one"), {"text": "| a |", "structure": "table", "metadata": element()["metadata"]},
             element("p two"), {"text": "no structure", "metadata": element()["metadata"]}]
    before = copy.deepcopy(given)
    out = gen.generate(given, structures_to_rewrite=["table"])
    assert [e["text"] for e in out] == ["p one", "| A |", "p two", "no structure"]
    assert [e["structure"] for e in out] == ["paragraph", "table", "paragraph", "uncategorized"]
    assert [inner(m) for m in invoker.user_messages] == ["| a |"]
    assert given == before and all(a is not b for a, b in zip(out, given))
    out = gen.generate(given, structures_to_rewrite=None)
    assert [e["text"] for e in out] == ["P ONE", "| A |", "P TWO", "NO STRUCTURE"]


def test_defaults_rewrite_everything_with_images_and_no_key(make, build_spy):
    gen, invoker = make(default="clean")
    out = gen.generate([element("a", media=[image()]), element("b", "title")])
    assert [e["text"] for e in out] == ["clean", "clean"]
    assert build_spy == [{"model_id": gen.default_model_id}]
    calls = sorted(invoker.calls, key=lambda c: c.user)
    assert calls[0].system == module.DEFAULT_SYSTEM_PROMPT and calls[0].user == "<ELEMENT_TEXT>\na\n</ELEMENT_TEXT>"
    assert [a.mime_type for a in calls[0].extra_contents] == ["image/png"] and calls[1].extra_contents == []


# --- API keys and processors -----------------------------------------------------------


def test_api_key_resolution(make, build_spy, scripted):
    gen, _ = make(default="x")
    other, other_model = scripted(default="y")
    gen.default_model_api_keys.update({gen.default_model_id: "default-key", other_model: "other-key"})
    gen.generate([element()])
    gen.generate([element()], api_key=None)
    gen.generate([element()], api_key="")
    gen.generate([element()], model_id=other_model)
    assert [b.get("credentials", "<none>") for b in build_spy] == ["default-key", "", "other-key"]
    assert len(gen._lm_request_processors) == 3


def test_no_key_for_the_model_builds_without_credentials(make, build_spy, caplog):
    caplog.set_level(logging.DEBUG)
    gen, _ = make(default="x", constructor={"model_api_keys": {"another/model": "k"}})
    gen.generate([element()])
    assert build_spy == [{"model_id": gen.default_model_id}]
    assert not any("API key explicitly provided" in m for m in messages(caplog, LOGGER))
    gen.generate([element()], api_key="")
    assert build_spy[1]["credentials"] == ""
    assert f"API key explicitly provided for model '{gen.default_model_id}'." in messages(caplog, LOGGER)


@pytest.mark.parametrize(
    ("retry", "hyper", "config"),
    [({}, {}, None), (None, None, None), ({}, {"temperature": 0.1}, {"default_hyperparameters": {"temperature": 0.1}}),
     ({"max_retries": 2, "base_delay": 0}, {"t": 1},
      {"retry_config": RetryConfig(max_retries=2, base_delay=0), "default_hyperparameters": {"t": 1}})],
)
def test_invoker_options(make, build_spy, retry, hyper, config):
    gen, invoker = make(default="x")
    gen.generate([element()], retry_config=retry, default_hyperparameters=hyper)
    (options,) = build_spy
    assert options.get("config") == config
    if config:
        assert list(options["config"]) == list(config)
    if hyper:
        assert invoker.calls[0].hyperparameters == hyper


def expected_key(model_id, system_prompt, user_prompt, retry, hyper, api_key):
    canonical = lambda v: json.dumps(v, sort_keys=True, separators=(",", ":"))  # noqa: E731
    text = json.dumps([model_id, system_prompt, user_prompt, canonical(retry), canonical(hyper), api_key],
                      separators=(",", ":"))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


@pytest.mark.parametrize(
    "args",
    [("m/x", "S", "U", None, None, None), ("m/x", "S", "U", {}, {}, ""),
     ("m/é", "Sÿstem\n\"q\"", "😀 {text}", {"b": {"d": 1, "c": [1.5, None]}, "a": True}, {"z": 1e-9}, "k€y")],
)
def test_processor_key_matches_the_canonical_json_digest(args):
    assert LLMTextRewriteDataGenerator()._create_processor_key(*args) == expected_key(*args)


def test_processor_reuse_and_rebuilds(make, caplog):
    caplog.set_level(logging.DEBUG)
    gen, invoker = make(default="x")
    gen.generate([element()], retry_config={"max_retries": 1, "base_delay": 0})
    gen.generate([element()], retry_config={"base_delay": 0, "max_retries": 1})
    assert len(invoker.builds) == 1
    assert sum(m.startswith("Skipping initialization of LMRequestProcessor for key '") and m.endswith(
        "' as it already exists.") for m in messages(caplog, LOGGER)) == 1
    for change in ({"model_id": gen.default_model_id + "-b"}, {"system_prompt": "S"}, {"user_prompt": "U {text}"},
                   {"retry_config": {"max_retries": 0}}, {"default_hyperparameters": {"t": 1}}, {"api_key": "k"}):
        invoker.register(gen.default_model_id[9:] + "-b")
        gen.generate([element()], **change)
    assert len(gen._lm_request_processors) == 7


def test_no_log_line_shows_the_key_or_a_value_derived_from_it(make, caplog):
    caplog.set_level(logging.DEBUG)
    gen, _ = make(default="x", constructor={"model_api_keys": {}})
    gen.default_model_api_keys[gen.default_model_id] = SECRET
    gen.generate([element()])
    gen.generate([element()])
    (real_key,) = gen._lm_request_processors
    assert real_key == gen._create_processor_key(gen.default_model_id, gen.default_system_prompt,
                                                 gen.default_user_prompt, {}, {}, SECRET)
    lines = messages(caplog, LOGGER)
    assert any(m.startswith("Processor key for model ") for m in lines)
    assert any(m.startswith("Initializing LMRequestProcessor for model ") for m in lines)
    assert not any(SECRET in m or real_key in m for m in lines)


@pytest.mark.parametrize("leaks", [True, False])
def test_build_error_reaches_the_caller_without_the_api_key(monkeypatch, leaks):
    original = ValueError(f"key {SECRET} rejected" if leaks else "provider unknown")

    def failing(**kwargs):
        raise original

    monkeypatch.setattr(module, "build_lm_invoker", failing)
    gen = LLMTextRewriteDataGenerator(model_api_keys={"google/gemini-2.5-flash": SECRET})
    with pytest.raises(ValueError) as info:
        gen.generate([element()])
    if leaks:
        assert str(info.value) == "key [REDACTED] rejected" and info.value.__cause__ is None
        assert info.value.__context__ is None
    else:
        assert info.value is original
    assert gen._lm_request_processors == {}


def test_request_failure_lines_never_show_the_api_key(make, caplog):
    caplog.set_level(logging.INFO)
    gen, _ = make(default=Reply.fail(PermissionError(f"key {SECRET} is not valid")))
    gen.generate([element(chunk_id="c-1")], api_key=SECRET)
    assert messages(caplog, LOGGER, logging.WARNING) == [
        "LLM request failed for element with chunk id 'c-1'. Preserving original text. Error: key [REDACTED] is not valid"]


@pytest.mark.parametrize(
    ("options", "error"),
    [({"retry_config": {"max_retries": -1}}, ValidationError),
     ({"default_hyperparameters": {"x": object()}}, TypeError), ({"model_id": "nowhere/x"}, ValueError),
     ({"user_prompt": "{0}"}, ValueError)],
)
def test_build_errors_propagate_unchanged_and_cache_nothing(options, error):
    gen = LLMTextRewriteDataGenerator(default_model_id="openai/gpt")
    with pytest.raises(error):
        gen.generate([element()], **options)
    assert gen._lm_request_processors == {}


# --- image context ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "media",
    [None, [], [image(media_type="audio", content=None)], "", [{"media_type": "video"}]],
)
def test_no_images_give_no_attachments(media):
    metadata = element()["metadata"] if media is None else element(media=media)["metadata"]
    obj = Element.from_dict({"text": "t", "metadata": metadata})
    assert LLMTextRewriteDataGenerator()._build_media_image_context(obj) is None


def test_images_in_media_order_around_other_media():
    media = [image(), {"media_type": "audio"}, image("https://example.invalid/p.jpg", "url")]
    obj = Element.from_dict(element(media=media))
    attachments = LLMTextRewriteDataGenerator()._build_media_image_context(obj)
    assert attachments == [Attachment.from_base64(PNG_B64), Attachment.from_url("https://example.invalid/p.jpg")]


@pytest.mark.parametrize(
    ("item", "error", "text"),
    [(image(content_type="file"), ValueError, "Building attachment from unsupported media content type: file"),
     ({"media_type": "image", "media_content": PNG_B64}, KeyError, "media_content_type"),
     ({"media_content": "x"}, KeyError, "media_type"),
     ("not a mapping", TypeError, "indices"),
     (image(content="%%%"), ValueError, "not valid base64")],
)
def test_malformed_image_items(item, error, text):
    obj = Element.from_dict(element(media=[item]))
    with pytest.raises(error, match=text):
        LLMTextRewriteDataGenerator()._build_media_image_context(obj)


def test_a_malformed_image_item_fails_only_its_own_element(make, caplog):
    caplog.set_level(logging.INFO)
    gen, invoker = make(respond=lambda call: "clean " + inner(call.user))
    given = [element("a"), element("b", chunk_id="c-2", media=[image(content_type="file")]),
             element("c", media=[image()]), element("d", media=["broken"])]
    out = gen.generate(given)
    assert [e["text"] for e in out] == ["clean a", "b", "clean c", "d"]
    assert sorted(inner(m) for m in invoker.user_messages) == ["a", "c"]
    warnings = messages(caplog, LOGGER, logging.WARNING)
    assert warnings[0] == ("Could not build the image context for element with chunk id 'c-2'. Preserving original "
                           "text. Error: Building attachment from unsupported media content type: file")
    assert warnings[1].startswith("Could not build the image context for element with chunk id 'unknown'.")
    assert out[1]["metadata"]["media"] == given[1]["metadata"]["media"]


def test_images_disabled_never_read_the_media(make):
    gen, invoker = make(default="ok", constructor={"default_include_media_images_as_context": False})
    out = gen.generate([element("a", media=["broken", image(content_type="file")])])
    assert out[0]["text"] == "ok" and invoker.calls[0].extra_contents == []
    out = gen.generate([element("a", media=[image()])], include_media_images_as_context=True)
    assert len(invoker.calls[1].extra_contents) == 1


# --- answers ------------------------------------------------------------------------------------


def test_answers_failures_and_empty_texts(make, caplog):
    caplog.set_level(logging.INFO)
    gen, _ = make({"<ELEMENT_TEXT>\nfails\n": RuntimeError("quota exceeded"), "\nempty\n": Reply.empty(),
                   "\nblank\n": "   ", "\nplain\n": Reply(result="a plain string"), "\nlost\n": ConnectionError("down")})
    given = [element("fails", chunk_id="c-1"), element("empty", "title"), element("blank"), element("plain"),
             element("lost"), element("fine")]
    out = gen.generate(given)
    assert [e["text"] for e in out] == ["fails", "empty", "   ", "a plain string", "lost",
                                        "<ELEMENT_TEXT>\nfine\n</ELEMENT_TEXT>"]
    assert messages(caplog, LOGGER, logging.WARNING) == [
        "LLM request failed for element with chunk id 'c-1'. Preserving original text. Error: quota exceeded",
        "LLM returned empty text for element with structure 'title'. Preserving original text.",
        "LLM request failed for element with chunk id 'unknown'. Preserving original text. Error: down",
    ]
    assert messages(caplog, LOGGER)[-1] == "Completed LLM text rewrite for 6 elements."


def test_one_permit_runs_requests_one_after_another_in_list_order(make):
    gen, invoker = make(respond=lambda call: inner(call.user), delay=0.01)
    out = gen.generate([element(str(i)) for i in range(5)], max_concurrent_requests=1)
    assert [e["text"] for e in out] == [str(i) for i in range(5)]
    calls = invoker.calls
    assert [inner(c.user) for c in calls] == [str(i) for i in range(5)] and invoker.max_in_flight == 1
    assert all(a.finished <= b.started for a, b in zip(calls, calls[1:]))


def test_more_permits_than_elements_start_all_and_keep_input_order(make):
    delays = {"0": 0.08, "1": 0.05, "2": 0.02, "3": 0.0}
    gen, invoker = make(respond=lambda call: Reply("R" + inner(call.user), delay=delays[inner(call.user)]))
    out = gen.generate([element(k) for k in delays])
    assert [e["text"] for e in out] == ["R0", "R1", "R2", "R3"]
    assert invoker.max_in_flight == 4
    finished = sorted(invoker.calls, key=lambda c: c.finished)
    assert [inner(c.user) for c in finished] == ["3", "2", "1", "0"]


@pytest.mark.parametrize("limit", [2, 3])
def test_limit_is_measured_under_load(make, limit):
    gen, invoker = make(delay=0.01)
    gen.generate([element(str(i)) for i in range(12)], max_concurrent_requests=limit)
    assert invoker.max_in_flight == limit and len(invoker.calls) == 12


def test_rewrite_steps_are_coroutine_methods():
    import inspect

    assert inspect.iscoroutinefunction(LLMTextRewriteDataGenerator._rewrite_all_elements)
    assert inspect.iscoroutinefunction(LLMTextRewriteDataGenerator._rewrite_element)
    assert LLMTextRewriteDataGenerator._rewrite_element.__qualname__ == "LLMTextRewriteDataGenerator._rewrite_element"
    assert LLMTextRewriteDataGenerator._rewrite_element.__module__ == module.__name__


def test_host_override_of_a_step_is_used(make):
    gen_cls = type("Custom", (LLMTextRewriteDataGenerator,), {
        "_build_media_image_context": lambda self, element: [Attachment.from_url("https://example.invalid/x.png")]})
    invoker_gen, invoker = make(default="x")
    gen = gen_cls(default_model_id=invoker_gen.default_model_id)
    gen.generate([element()])
    assert invoker.calls[0].extra_contents[0].url == "https://example.invalid/x.png"
