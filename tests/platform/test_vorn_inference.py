"""Tests of the vorn_inference stand-in package."""

from __future__ import annotations

import asyncio
import base64
import math

import pytest

from vorn_core.utils.retry import RetryConfig
from vorn_inference import (
    Attachment,
    BaseEMInvoker,
    LMOutput,
    LMRequestProcessor,
    ModelId,
    PromptBuilder,
    build_em_invoker,
    build_lm_invoker,
)
from vorn_inference.testing import Reply, ScriptedEMInvoker, ScriptedLMInvoker

SECRET = "sk-very-secret-123"
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 8


def run(coro):
    return asyncio.run(coro)


# --- model ids -----------------------------------------------------------


@pytest.mark.parametrize(
    ("text", "provider", "name"),
    [
        ("google/gemini-2.5-flash", "google", "gemini-2.5-flash"),
        ("OpenAI/gpt-4o", "openai", "gpt-4o"),
        ("openrouter/meta/llama-3", "openrouter", "meta/llama-3"),
    ],
)
def test_model_id_parses_provider_and_name(text: str, provider: str, name: str) -> None:
    model = ModelId.from_string(text)
    assert (model.provider, model.name) == (provider, name)
    assert str(model) == f"{provider}/{name}"
    assert ModelId.parse(model) is model
    assert hash(model) == hash(ModelId.from_string(text))


@pytest.mark.parametrize("text", ["gemini", "google/", "/gemini", "  /x", "go ogle/x"])
def test_model_id_rejects_malformed_text(text: str) -> None:
    with pytest.raises(ValueError, match="Invalid model id"):
        ModelId.from_string(text)


# --- building language-model invokers ---------------------------------------


@pytest.mark.parametrize(
    ("kwargs", "error", "message"),
    [
        ({"model_id": "nowhere/model"}, ValueError, "Unknown model provider 'nowhere'"),
        ({"model_id": "google/x", "config": {"temperature": 0}}, ValueError, "Unknown invoker config key"),
        ({"model_id": "google/x", "config": ["retry_config"]}, TypeError, "config must be a mapping"),
        ({"model_id": "google/x", "credentials": 42}, TypeError, "credentials must be"),
        ({"model_id": "google/x", "credentials": {"api_key": 5}}, ValueError, "'api_key' credential"),
        ({"model_id": "google/x", "config": {"retry_config": {"max_retries": -1}}}, ValueError, "max_retries"),
        ({"model_id": 7}, TypeError, "model_id must be"),
    ],
)
def test_build_lm_invoker_rejects_bad_settings(kwargs: dict, error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        build_lm_invoker(**kwargs)


def test_hosted_provider_keeps_credentials_out_of_every_text() -> None:
    invoker = build_lm_invoker(model_id="google/gemini-2.5-flash", credentials=SECRET,
                               config={"default_hyperparameters": {"temperature": 0.1}})
    assert invoker.has_credentials
    assert invoker.default_hyperparameters == {"temperature": 0.1}
    with pytest.raises(ConnectionError) as info:
        run(invoker.invoke([("user", "hi")]))
    assert SECRET not in str(info.value) and SECRET not in repr(invoker)


def test_retry_config_from_mapping_or_record() -> None:
    assert build_lm_invoker(model_id="openai/x").retry_config.max_retries == 0
    built = build_lm_invoker(model_id="openai/x", config={"retry_config": {"max_retries": 2, "base_delay": 0}})
    assert built.retry_config == RetryConfig(max_retries=2, base_delay=0)
    record = RetryConfig(max_retries=1)
    assert build_lm_invoker(model_id="openai/x", config={"retry_config": record}).retry_config is record


# --- prompts and processing ---------------------------------------------------


def test_prompt_builder_fills_both_templates() -> None:
    builder = PromptBuilder(system_template="Be {tone}.", user_template="<T>\n{text}\n</T> {{literal}}")
    assert builder.prompt_key_set == {"tone", "text"}
    assert builder.format(text="a {b}", tone="brief", unused=1) == [
        ("system", "Be brief."),
        ("user", "<T>\na {b}\n</T> {literal}"),
    ]
    with pytest.raises(KeyError, match="tone"):
        builder.format(text="x")
    assert PromptBuilder(user_template="{text}").format(text="x") == [("user", "x")]


@pytest.mark.parametrize("template", ["{}", "{0}", "{text!r}", "{text:>5}", "{a.b}", "{unclosed", '{"a": 1}'])
def test_prompt_builder_rejects_other_replacement_fields(template: str) -> None:
    with pytest.raises(ValueError, match="Invalid user template"):
        PromptBuilder(user_template=template)


def test_processor_sends_prompts_attachments_and_hyperparameters() -> None:
    invoker = ScriptedLMInvoker({"T: hello": "HELLO"}, default_hyperparameters={"temperature": 0})
    processor = LMRequestProcessor(prompt_builder=PromptBuilder(system_template="S", user_template="T: {text}"),
                                   lm_invoker=invoker)
    image = Attachment.from_base64(base64.b64encode(PNG).decode())
    out = run(processor.process(text="hello", extra_contents=[image], hyperparameters={"top_p": 1}))
    assert out == LMOutput(text="HELLO")
    (call,) = invoker.calls
    assert (call.system, call.user) == ("S", "T: hello")
    assert call.extra_contents == [image]
    assert call.hyperparameters == {"temperature": 0, "top_p": 1}


def test_processor_checks_its_parts() -> None:
    with pytest.raises(TypeError, match="prompt_builder"):
        LMRequestProcessor(prompt_builder="x", lm_invoker=ScriptedLMInvoker())
    with pytest.raises(TypeError, match="lm_invoker"):
        LMRequestProcessor(prompt_builder=PromptBuilder(), lm_invoker=object())


def test_invoker_retries_then_succeeds_and_enforces_timeouts() -> None:
    attempts: list[int] = []

    def flaky(call):
        attempts.append(1)
        return Reply.fail(TimeoutError("busy")) if len(attempts) < 3 else "ok"

    invoker = ScriptedLMInvoker(respond=flaky, retry_config=RetryConfig(max_retries=2, base_delay=0, jitter=False))
    assert run(invoker.invoke([("user", "x")])).text == "ok"
    assert len(attempts) == 3

    slow = ScriptedLMInvoker(default=Reply("late", delay=1.0),
                             retry_config=RetryConfig(max_retries=0, timeout=0.05))
    with pytest.raises(TimeoutError):
        run(slow.invoke([("user", "x")]))


# --- the scripted invoker -------------------------------------------------------


def test_scripted_replies_by_text() -> None:
    invoker = ScriptedLMInvoker(
        {"alpha": "A", "alpha beta": "AB", "boom": ValueError("nope"), "blank": Reply.empty(), "odd": Reply(result="raw")},
        default="D",
    )

    async def ask(text):
        try:
            return await invoker.invoke([("user", text)])
        except ValueError as exc:
            return exc

    async def ask_all():
        return await asyncio.gather(*(ask(t) for t in ["alpha", "say alpha beta!", "boom", "blank", "odd", "other"]))

    answers = run(ask_all())
    assert [getattr(a, "text", a) for a in answers[:2]] == ["A", "AB"]
    assert str(answers[2]) == "nope"
    assert answers[3].text == "" and answers[4] == "raw" and answers[5].text == "D"
    assert invoker.user_messages == ["alpha", "say alpha beta!", "boom", "blank", "odd", "other"]


def test_scripted_invoker_measures_requests_in_flight() -> None:
    invoker = ScriptedLMInvoker(delay=0.01)

    async def bounded(limit: int, count: int) -> None:
        semaphore = asyncio.Semaphore(limit)

        async def one(i: int):
            async with semaphore:
                return await invoker.invoke([("user", str(i))])

        await asyncio.gather(*(one(i) for i in range(count)))

    run(bounded(3, 12))
    assert invoker.max_in_flight == 3 and invoker.in_flight == 0
    assert len(invoker.calls) == 12 and all(c.finished is not None for c in invoker.calls)
    invoker.reset()
    run(bounded(1, 4))
    assert invoker.max_in_flight == 1


def test_registered_scripted_invoker_is_built_by_model_id() -> None:
    invoker = ScriptedLMInvoker(default="x")
    with invoker.registered("unit"):
        built = build_lm_invoker(model_id="scripted/unit", credentials=SECRET,
                                 config={"default_hyperparameters": {"t": 1}})
        run(built.invoke([("user", "q")]))
    assert invoker.builds[0].credentials == SECRET and invoker.builds[0].config == {"default_hyperparameters": {"t": 1}}
    assert invoker.calls[0].hyperparameters == {"t": 1}
    with pytest.raises(ValueError, match="No scripted invoker"):
        build_lm_invoker(model_id="scripted/unit")


# --- attachments ------------------------------------------------------------------


@pytest.mark.parametrize(
    ("content", "mime"),
    [
        (base64.b64encode(PNG).decode(), "image/png"),
        ("data:image/jpeg;base64," + base64.b64encode(b"\xff\xd8\xff\xe0").decode(), "image/jpeg"),
        (base64.b64encode(b"plain").decode(), "application/octet-stream"),
    ],
)
def test_attachment_from_base64(content: str, mime: str) -> None:
    attachment = Attachment.from_base64(content)
    assert attachment.mime_type == mime and attachment.data and attachment.url is None


@pytest.mark.parametrize("content", ["", "not base64!", "abc", "data:image/png;base64,"])
def test_attachment_from_base64_rejects_bad_text(content: str) -> None:
    with pytest.raises(ValueError):
        Attachment.from_base64(content)


def test_attachment_from_url_keeps_the_url_and_checks_its_form() -> None:
    attachment = Attachment.from_url("https://example.invalid/pics/cat.png")
    assert (attachment.url, attachment.data, attachment.mime_type) == ("https://example.invalid/pics/cat.png", None, "image/png")
    for bad in ["ftp://host/x.png", "cat.png", "https://"]:
        with pytest.raises(ValueError, match="http or https"):
            Attachment.from_url(bad)
    with pytest.raises(TypeError):
        Attachment.from_url(None)


# --- embeddings ---------------------------------------------------------------------


def cosine(a, b):
    return sum(x * y for x, y in zip(a, b))


def test_embeddings_are_deterministic_unit_vectors() -> None:
    invoker = build_em_invoker(model_id="openai/text-embedding-3-small", credentials=SECRET)
    assert isinstance(invoker, BaseEMInvoker) and invoker.dimension == 64
    texts = ["the cat sat on the mat", "a cat on a mat", "quarterly revenue report", "the cat sat on the mat", ""]
    vectors = run(invoker.invoke(texts))
    assert len(vectors) == 5 and all(len(v) == 64 for v in vectors)
    assert all(math.isclose(cosine(v, v), 1.0) for v in vectors)
    assert vectors[0] == vectors[3]
    assert cosine(vectors[0], vectors[1]) > cosine(vectors[0], vectors[2])
    again = build_em_invoker(model_id="openai/text-embedding-3-small")
    assert run(again.invoke(["the cat sat on the mat"]))[0] == vectors[0]
    other_model = build_em_invoker(model_id="google/text-embedding-004", config={"dimension": 8})
    assert len(run(other_model.invoke(["x"]))[0]) == 8
    assert SECRET not in repr(invoker)


@pytest.mark.parametrize(
    ("kwargs", "texts", "error"),
    [
        ({"model_id": "nowhere/e"}, None, ValueError),
        ({"model_id": "openai/e", "config": {"size": 3}}, None, ValueError),
        ({"model_id": "openai/e", "config": {"dimension": 0}}, None, ValueError),
        ({"model_id": "openai/e"}, [], ValueError),
        ({"model_id": "openai/e"}, "text", TypeError),
        ({"model_id": "openai/e"}, ["ok", 3], TypeError),
    ],
)
def test_embedding_errors(kwargs, texts, error) -> None:
    with pytest.raises(error):
        invoker = build_em_invoker(**kwargs)
        run(invoker.invoke(texts))


def test_scripted_embeddings_fail_on_request() -> None:
    invoker = ScriptedEMInvoker(fail_on={"poison"}, fail_times=1, dimension=16)
    with invoker.registered("emb"):
        built = build_em_invoker(model_id="scripted/emb", credentials="k")
    assert built is invoker and invoker.builds[0].credentials == "k"
    with pytest.raises(ConnectionError):
        run(invoker.invoke(["a"]))
    assert len(run(invoker.invoke(["a", "b"]))) == 2
    with pytest.raises(ConnectionError):
        run(invoker.invoke(["a", "poison"]))
    assert invoker.calls == [["a"], ["a", "b"], ["a", "poison"]]
