"""LLM-derived elements: settings, preconditions, selection, bounded derivation
and insertion into the chain."""

from __future__ import annotations

import copy
import hashlib
import json
import logging
import threading

import pytest

import vorn_tavrine.data_generator.llm_derived_element_data_generator as module
from vorn_inference import ModelId
from vorn_inference.testing import Reply
from vorn_tavrine.data_generator import LLMDerivedElementDataGenerator
from vorn_tavrine.model.element import Element

from generator_helpers import chain, element, messages

LOGGER = "LLMDerivedElementDataGenerator"
SECRET = "sk-live-0123456789abcdef"
SETTINGS = {"enabled": True, "derivation_kind": "summary", "system_prompt": "Summarise.",
            "user_prompt": "Text: {text}"}


@pytest.fixture
def make(scripted):
    """A generator on a scripted model; gives (generator, invoker)."""

    def build(*args, constructor=None, **kwargs):
        invoker, model_id = scripted(*args, **kwargs)
        options = {**SETTINGS, "model_id": model_id, **(constructor or {})}
        return LLMDerivedElementDataGenerator(**options), invoker

    return build


def meta(out, key):
    return [e["metadata"].get(key) for e in out]


# --- settings ---------------------------------------------------------------


def test_defaults_and_instance_fields():
    gen = LLMDerivedElementDataGenerator()
    assert list(vars(gen)) == ["logger", "default_enabled", "default_target_structures", "default_derivation_kind",
                               "default_system_prompt", "default_user_prompt", "default_model_id",
                               "default_credentials", "default_config", "default_max_concurrent_requests",
                               "_lm_request_processors"]
    assert (gen.default_enabled, gen.default_model_id, gen.default_max_concurrent_requests) == (
        False, "google/gemini-2.5-flash", 25)
    assert gen._lm_request_processors == {}
    assert (module.DEFAULT_MODEL_ID, module.DEFAULT_MAX_CONCURRENT_REQUESTS, module.TEXT_PLACEHOLDER) == (
        "google/gemini-2.5-flash", 25, "{text}")
    assert module._REQUIRED_METADATA_FIELDS == ("chunk_id", "previous_chunk", "next_chunk", "order")
    positional = LLMDerivedElementDataGenerator(True, ["table"], "k", "s", "u {text}", "m/x", "c", {"a": 1}, 3)
    assert positional.default_config == {"a": 1} and positional.default_max_concurrent_requests == 3


@pytest.mark.parametrize("enabled_option", [{}, {"enabled": False}, {"enabled": 0}, {"enabled": None}])
def test_disabled_call_returns_the_input_itself_and_checks_nothing(caplog, enabled_option):
    caplog.set_level(logging.INFO)
    given = [{"not": "an element"}]
    gen = LLMDerivedElementDataGenerator(enabled=bool(enabled_option))
    assert gen.generate(given, max_concurrent_requests=0, **enabled_option) is given
    assert messages(caplog, LOGGER) == ["LLM derived element data generator is disabled."]
    assert gen._lm_request_processors == {}


def test_enabled_option_switches_on_and_target_structures_null_selects_every_structure(make):
    gen, invoker = make(constructor={"enabled": False, "target_structures": ["paragraph"]})
    given = chain("p", "t", structures=["paragraph", "table"])
    assert gen.generate(given) is given
    out = gen.generate(given, enabled=True, target_structures=None)
    assert len(out) == 4 and len(invoker.calls) == 2
    out = gen.generate(given, enabled=True)
    assert len(out) == 3 and len(invoker.calls) == 3


@pytest.mark.parametrize(
    ("overrides", "message"),
    [
        ({"derivation_kind": None, "system_prompt": ""}, "derivation_kind, system_prompt must be set when enabled is True."),
        ({"derivation_kind": None, "system_prompt": None, "user_prompt": None},
         "derivation_kind, system_prompt, user_prompt must be set when enabled is True."),
        ({"user_prompt": "Summarise"}, "user_prompt must contain {text}, got: 'Summarise'."),
        ({"max_concurrent_requests": 0}, "max_concurrent_requests must be >= 1, got 0."),
        ({"max_concurrent_requests": -3, "user_prompt": "no placeholder"}, "user_prompt must contain {text}"),
    ],
)
@pytest.mark.parametrize("elements", [[], chain("a")])
def test_bad_settings_raise_before_the_input_is_looked_at(make, overrides, message, elements):
    gen, invoker = make()
    with pytest.raises(ValueError) as info:
        gen.generate(elements, **overrides)
    assert str(info.value).startswith(message)
    assert invoker.builds == [] and gen._lm_request_processors == {}


@pytest.mark.parametrize("value", [None, "3"])
def test_uncomparable_concurrency_limit_is_a_type_error(make, value):
    gen, _ = make()
    with pytest.raises(TypeError):
        gen.generate(chain("a"), max_concurrent_requests=value)


def test_unbuildable_processor_is_a_value_error_with_its_cause(caplog):
    caplog.set_level(logging.DEBUG)
    gen = LLMDerivedElementDataGenerator(**SETTINGS, model_id="nowhere/model", credentials=SECRET)
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            gen.generate([])
        assert str(info.value).startswith(
            "Failed to build the LLM request processor for model 'nowhere/model'. Please check model_id, the provider "
            "credential, the invoker config, and the prompt placeholders. Error: Unknown model provider 'nowhere'")
        assert isinstance(info.value.__cause__, ValueError)
    assert gen._lm_request_processors == {}
    assert messages(caplog, LOGGER).count("Initializing the LMRequestProcessor for model 'nowhere/model'.") == 2


@pytest.mark.parametrize(
    ("overrides", "cause"),
    [({"config": {"temperature": 0.2}}, ValueError),
     ({"user_prompt": "{text} and {0}"}, ValueError),
     ({"credentials": 12345}, TypeError)],
)
def test_each_build_step_failure_is_wrapped(make, overrides, cause):
    gen, _ = make()
    with pytest.raises(ValueError, match="^Failed to build the LLM request processor") as info:
        gen.generate(chain("a"), **overrides)
    assert isinstance(info.value.__cause__, cause)


def test_build_error_text_never_shows_the_credentials(monkeypatch):
    def leaky(**kwargs):
        raise RuntimeError(f"provider rejected key {kwargs['credentials']['api_key']} for {kwargs['model_id']}")

    monkeypatch.setattr(module, "build_lm_invoker", leaky)
    gen = LLMDerivedElementDataGenerator(**SETTINGS, credentials={"api_key": SECRET, "project": "p"})
    with pytest.raises(ValueError) as info:
        gen.generate([])
    assert SECRET not in str(info.value)
    assert "provider rejected key [REDACTED] for google/gemini-2.5-flash" in str(info.value)
    cause = info.value.__cause__
    assert type(cause) is RuntimeError and SECRET not in str(cause) and cause.__traceback__ is not None


def test_build_error_without_credentials_keeps_its_own_cause(monkeypatch):
    error = RuntimeError("provider is down")

    def failing(**kwargs):
        raise error

    monkeypatch.setattr(module, "build_lm_invoker", failing)
    with pytest.raises(ValueError) as info:
        LLMDerivedElementDataGenerator(**SETTINGS, credentials=SECRET).generate([])
    assert info.value.__cause__ is error


def test_request_failure_lines_never_show_the_credentials(make, caplog):
    caplog.set_level(logging.INFO)
    gen, _ = make(respond=lambda call: Reply.fail(ConnectionError(
        f"400 for url 'https://api.example.invalid/v1/generate?key={SECRET}'")),
        constructor={"credentials": {"api_key": SECRET}})
    gen.generate(chain("a"))
    (warning,) = messages(caplog, LOGGER, logging.WARNING)
    assert warning == ("LLM request failed for chunk 'doc-1'. Skipping this element. Error: 400 for url "
                       "'https://api.example.invalid/v1/generate?key=[REDACTED]'")


def test_empty_input_after_the_processor_is_built(make, caplog):
    caplog.set_level(logging.INFO)
    gen, invoker = make()
    given = []
    assert gen.generate(given) is given
    assert len(invoker.builds) == 1
    assert messages(caplog, LOGGER)[-1] == "Input elements are empty. Skipping LLM derivation."


# --- preconditions ------------------------------------------------------------


@pytest.mark.parametrize(
    ("change", "index", "expected"),
    [
        ({"order": "absent"}, 1, "element at index 1 with chunk_id 'doc-2' missing order."),
        ({"chunk_id": None}, 0, "element at index 0 with chunk_id 'None' missing chunk_id."),
        ({"chunk_id": "absent", "next_chunk": "absent"}, 2,
         "element at index 2 with chunk_id 'None' missing chunk_id, next_chunk."),
        ({"order": None, "previous_chunk": "absent"}, 0, "element at index 0 with chunk_id 'doc-1' missing "
                                                           "previous_chunk, order."),
    ],
)
def test_missing_relation_metadata_skips_without_the_chain_test(make, caplog, change, index, expected):
    caplog.set_level(logging.INFO)
    gen, invoker = make()
    given = chain("a", "b", "c")
    for key, value in change.items():
        if value == "absent":
            del given[index]["metadata"][key]
        else:
            given[index]["metadata"][key] = value
    assert gen.generate(given) is given
    warnings = messages(caplog, LOGGER, logging.WARNING)
    assert warnings == ["Elements are missing required metadata, skipping LLM derivation: " + expected]
    assert invoker.calls == []


@pytest.mark.parametrize(
    ("links", "detail"),
    [
        ([("", None)], "element 'doc-1' has previous_chunk '', expected 'None'"),
        ([(None, "doc-2"), ("doc-9", "doc-8")], "element 'doc-2' has previous_chunk 'doc-9', expected 'doc-1'"),
        ([(None, "doc-2"), ("doc-1", "doc-7")], "element 'doc-2' has next_chunk 'doc-7', expected 'None'"),
        ([(None, "doc-3"), ("doc-5", None)], "element 'doc-1' has next_chunk 'doc-3', expected 'doc-2'"),
    ],
)
def test_broken_chain_is_reported_at_its_first_mismatch(make, caplog, links, detail):
    caplog.set_level(logging.INFO)
    gen, invoker = make()
    given = chain(*["x"] * len(links))
    for e, (previous, nxt) in zip(given, links):
        e["metadata"]["previous_chunk"], e["metadata"]["next_chunk"] = previous, nxt
    assert gen.generate(given) is given
    assert messages(caplog, LOGGER, logging.WARNING) == [
        f"Elements do not form one complete chain, skipping LLM derivation: {detail}."]
    assert invoker.calls == []


def test_single_unlinked_element_is_a_complete_chain(make):
    gen, _ = make()
    assert len(gen.generate(chain("only"))) == 2


# --- selection --------------------------------------------------------------------


def test_no_eligible_target(make, caplog):
    caplog.set_level(logging.INFO)
    gen, invoker = make()
    given = chain("a", "   \n", structures=["title", "paragraph"])
    assert gen.generate(given, target_structures=[]) is given
    assert gen.generate(given, target_structures=["paragraph"]) is given   # only a blank paragraph
    assert messages(caplog, LOGGER).count("No element is eligible for derivation kind 'summary'. Skipping.") == 2
    assert not any("already have" in m for m in messages(caplog, LOGGER))
    assert invoker.calls == []


def test_targets_with_a_derived_element_of_the_same_kind_are_skipped(make, caplog):
    caplog.set_level(logging.INFO)
    gen, invoker = make(default="DERIVED")
    first = gen.generate(chain("alpha", "beta"), target_structures=["paragraph"])
    first[1]["structure"] = "paragraph"   # a derived element is never a target, whatever its structure
    again = gen.generate(first, target_structures=None)
    assert again is first
    assert "Skipping 2 element(s) that already have a derived element of kind 'summary'." in messages(caplog, LOGGER)
    other_kind = gen.generate(first, derivation_kind="questions")
    assert len(other_kind) == 6 and len(invoker.calls) == 4
    assert meta(other_kind, "derivation_kind") == [None, "questions", "summary", None, "questions", "summary"]
    assert meta(other_kind, "order") == [1.0, 1.25, 1.5, 2.0, 2.5, 3.0]
    assert other_kind[0]["metadata"]["derived_chunks"] == ["doc-1.5", "doc-1.25"]


def test_selection_pairs_keep_positions():
    gen = LLMDerivedElementDataGenerator()
    objects = Element.from_list_dict(chain("a", " ", "c", structures=["paragraph", "paragraph", "table"]))
    pairs = gen._select_target_elements(objects, None, "k")
    assert [(i, e.text) for i, e in pairs] == [(0, "a"), (2, "c")]
    assert [i for i, _ in gen._select_target_elements(objects, ("table",), "k")] == [2]


# --- derivation ------------------------------------------------------------------------


def test_derived_elements_after_targets_first_and_last(make):
    gen, invoker = make(respond=lambda call: f"  about {call.user[6:]}\n")
    given = chain("one", "two", "three", base="a", structures=["paragraph", "title", "paragraph"],
                  media=[{"media_type": "image"}])
    before = copy.deepcopy(given)
    out = gen.generate(given, target_structures=["paragraph"])
    assert given == before
    assert [e["text"] for e in out] == ["one", "about one", "two", "three", "about three"]
    assert meta(out, "chunk_id") == ["a-1", "a-1.5", "a-2", "a-3", "a-4"]
    assert meta(out, "previous_chunk") == [None, "a-1", "a-1.5", "a-2", "a-3"]
    assert meta(out, "next_chunk") == ["a-1.5", "a-2", "a-3", "a-4", None]
    assert meta(out, "order") == [1.0, 1.5, 2.0, 3.0, 4.0]
    assert meta(out, "derived_chunks") == [["a-1.5"], None, None, ["a-4"], None]
    derived = out[1]
    assert derived["structure"] == "uncategorized"
    assert list(derived["metadata"])[-2:] == ["derived_from_chunk", "derivation_kind"]
    assert (derived["metadata"]["derived_from_chunk"], derived["metadata"]["derivation_kind"]) == ("a-1", "summary")
    assert (derived["metadata"]["file_id"], derived["metadata"]["source"]) == ("F", "report.pdf")
    assert derived["metadata"]["media"] == [{"media_type": "image"}]
    assert "derived_chunks" not in derived["metadata"] and "derived_chunks" not in out[4]["metadata"]
    assert invoker.user_messages == ["Text: one", "Text: three"]
    assert [c.system for c in invoker.calls] == ["Summarise.", "Summarise."]
    assert all(c.extra_contents == [] for c in invoker.calls)


def test_adjacent_targets_relink_through_both_derived_elements(make):
    gen, _ = make(default="d")
    out = gen.generate(chain("one", "two", "three", base="a"), target_structures=None)
    assert meta(out, "chunk_id") == ["a-1", "a-1.5", "a-2", "a-2.5", "a-3", "a-4"]
    second_target = out[2]["metadata"]
    assert (second_target["previous_chunk"], second_target["next_chunk"]) == ("a-1.5", "a-2.5")
    assert second_target["derived_chunks"] == ["a-2.5"]
    assert out[3]["metadata"]["next_chunk"] == "a-3" and out[4]["metadata"]["previous_chunk"] == "a-2.5"


@pytest.mark.parametrize(
    ("target_order", "next_order", "order", "suffix"),
    [(1, 2, 1.5, "1.5"), (1, 3, 2.0, "2"), (2, 2.5, 2.25, "2.25"), (3, None, 4.0, "4"), (7.5, None, 8.0, "8"),
     ("3", 4, 3.5, "3.5"), (0.0001, 0, 0.00005, "5e-05"), (-1.5, None, -1.0, "-1")],
)
def test_derived_order_and_id(target_order, next_order, order, suffix):
    gen = LLMDerivedElementDataGenerator()
    target, nxt = Element.from_list_dict(chain("t", "n", base="doc-x"))
    target.metadata.order = target_order
    if next_order is None:
        target.metadata.next_chunk = None
        nxt = None
    else:
        nxt.metadata.order = next_order
    derived = gen._build_derived_element(target, nxt, "k", "text")
    assert derived.metadata.order == order and isinstance(derived.metadata.order, float)
    assert derived.metadata.chunk_id == f"doc-x-{suffix}"
    assert derived.metadata.next_chunk == target.metadata.next_chunk


@pytest.mark.parametrize(
    ("change", "error"),
    [({"order": "abc"}, "could not convert string to float: 'abc'"),
     ({"chunk_id": "nohyphen"}, "chunk_id must end with an order suffix, got: 'nohyphen'"),
     ({"chunk_id": "-1"}, "chunk_id must end with an order suffix, got: '-1'"),
     ({"order": float("inf"), "next_chunk": None}, "cannot convert float infinity to integer")],
)
def test_unbuildable_derived_element_costs_only_its_target(make, caplog, change, error):
    caplog.set_level(logging.INFO)
    gen, _ = make(default="d")
    given = chain("a", "b", "c")
    target = given[2]["metadata"] if change.get("next_chunk", 1) is None else given[0]["metadata"]
    old_id = target["chunk_id"]
    target.update(change)
    if "chunk_id" in change:
        given[1]["metadata"]["previous_chunk"] = change["chunk_id"]
    out = gen.generate(given, target_structures=None)
    assert len(out) == 5
    (warning,) = messages(caplog, LOGGER, logging.WARNING)
    chunk_id = change.get("chunk_id", old_id)
    assert warning == f"Could not build the derived element for chunk '{chunk_id}'. Skipping this element. Error: {error}"


def test_id_ending_with_a_hyphen_keeps_its_base():
    gen = LLMDerivedElementDataGenerator()
    (target,) = Element.from_list_dict(chain("t", base="doc"))
    target.metadata.chunk_id = "doc-"
    assert gen._build_derived_element(target, None, "k", "x").metadata.chunk_id == "doc-2"


@pytest.mark.parametrize(
    ("existing", "expected", "logged"),
    [(None, ["doc-1.5"], None), ([], ["doc-1.5"], None), (["old"], ["old", "doc-1.5"], None),
     (["doc-1.5"], ["doc-1.5"], None), ("doc-0", ["doc-1.5"], "str"), ({"a": 1}, ["doc-1.5"], "dict"),
     (True, ["doc-1.5"], "bool"), (2.5, ["doc-1.5"], "float")],
)
def test_derived_chunks_list_of_the_target(caplog, existing, expected, logged):
    caplog.set_level(logging.INFO)
    gen = LLMDerivedElementDataGenerator()
    objects = Element.from_list_dict(chain("t", "n"))
    if existing is not None:
        objects[0].metadata.derived_chunks = existing
    kept = copy.deepcopy(existing)
    derived = gen._build_derived_element(objects[0], objects[1], "k", "x")
    out = gen._insert_derived_elements(objects, [(0, derived)])
    assert out[0].metadata.derived_chunks == expected
    assert objects[0].metadata.model_dump().get("derived_chunks") == kept   # the target itself is unchanged
    infos = [m for m in messages(caplog, LOGGER) if m.startswith("derived_chunks on chunk")]
    assert infos == ([] if logged is None else [
        f"derived_chunks on chunk 'doc-1' is a {logged}, not a list. Dropping it and starting a new list."])


def test_insertion_copies_only_the_elements_it_touches():
    gen = LLMDerivedElementDataGenerator()
    objects = Element.from_list_dict(chain("a", "b", "c", "d"))
    derived = gen._build_derived_element(objects[1], objects[2], "k", "x")
    out = gen._insert_derived_elements(objects, [(1, derived)])
    assert out[0] is objects[0] and out[4] is objects[3] and out[2] is derived
    assert out[1] is not objects[1] and out[3] is not objects[2]
    assert objects[1].metadata.next_chunk == "doc-3" and objects[2].metadata.previous_chunk == "doc-2"


# --- bounded requests ---------------------------------------------------------------------


@pytest.mark.parametrize(("limit", "expected"), [(1, 1), (2, 2), (25, 5)])
def test_concurrency_bound_is_measured(make, limit, expected):
    gen, invoker = make(delay=0.02)
    out = gen.generate(chain(*"abcde"), target_structures=None, max_concurrent_requests=limit)
    assert invoker.max_in_flight == expected and len(out) == 10
    if limit == 1:
        calls = invoker.calls
        assert all(a.finished <= b.started for a, b in zip(calls, calls[1:]))
        assert invoker.user_messages == [f"Text: {c}" for c in "abcde"]


def test_texts_come_back_in_target_order_when_the_last_finishes_first(make):
    gen, _ = make({"Text: a": Reply("A", delay=0.06), "Text: b": Reply("B", delay=0.03), "Text: c": "C"})
    out = gen.generate(chain("a", "b", "c"), target_structures=None)
    assert [e["text"] for e in out] == ["a", "A", "b", "B", "c", "C"]


def test_failed_and_empty_answers_cost_only_their_targets(make, caplog):
    caplog.set_level(logging.INFO)
    gen, invoker = make({"Text: b": RuntimeError("rate limited"), "Text: c": Reply("  \n "), "Text: a": "A"})
    out = gen.generate(chain("a", "b", "c"), target_structures=None)
    assert [e["text"] for e in out] == ["a", "A", "b", "c"]
    assert messages(caplog, LOGGER, logging.WARNING) == [
        "LLM request failed for chunk 'doc-2'. Skipping this element. Error: rate limited",
        "LLM returned empty text for chunk 'doc-3'. Skipping this element.",
    ]
    assert len(invoker.calls) == 3


def test_nothing_derived_returns_the_input(make, caplog):
    caplog.set_level(logging.INFO)
    gen, _ = make(default=Reply.empty())
    given = chain("a", "b")
    assert gen.generate(given, target_structures=None) is given
    assert messages(caplog, LOGGER)[-1] == "No derived element could be produced. Returning the input unchanged."


def test_log_lines_of_a_successful_call(make, caplog):
    caplog.set_level(logging.INFO)
    gen, _ = make(default="d")
    gen.generate(chain("a", "b"), target_structures=None)
    model_id = gen.default_model_id
    assert messages(caplog, LOGGER) == [
        f"Initializing the LMRequestProcessor for model '{model_id}'.",
        f"Starting LLM derivation of kind 'summary' for 2 element(s) using model '{model_id}'.",
        "Produced 2 derived element(s) of kind 'summary'.",
    ]


# --- processor cache -------------------------------------------------------------------------


def expected_key(model_id, credentials, config, system_prompt, user_prompt):
    dump = lambda v: json.dumps(v, sort_keys=True, separators=(",", ":"))  # noqa: E731
    credentials_text = dump(credentials) if isinstance(credentials, dict) else str(credentials)
    text = json.dumps([str(model_id), credentials_text, dump(config or {}), system_prompt, user_prompt],
                      separators=(",", ":"))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


@pytest.mark.parametrize(
    "args",
    [
        ("google/gemini-2.5-flash", None, None, "S", "U {text}"),
        ("google/x", "key", {}, "S", "U {text}"),
        (ModelId(provider="openai", name="gpt"), {"b": [1, 2.5, None], "a": "é€😀"}, {"z": {"y": 1, "x": True}},
         "Système\n\t\"quoted\"", "Ünïcode {text} \\ / \u007f"),
        ("m/x", "k", {"n": 1e-7, "big": 10**20, "f": 0.1}, "", "{text}"),
    ],
)
def test_processor_key_matches_the_canonical_json_digest(args):
    assert LLMDerivedElementDataGenerator()._create_processor_key(*args) == expected_key(*args)


def test_processor_key_reacts_to_exactly_the_shaping_settings():
    key = LLMDerivedElementDataGenerator()._create_processor_key
    base = key("m/x", {"a": 1, "b": 2}, {"t": 1, "u": 2}, "S", "U")
    assert base == key("m/x", {"b": 2, "a": 1}, {"u": 2, "t": 1}, "S", "U")
    assert key("m/x", None, None, "S", "U") == key("m/x", None, {}, "S", "U")
    assert key("m/x", "1", None, "S", "U") != key("m/x", {"api_key": "1"}, None, "S", "U")
    variants = [key("m/y", {"a": 1, "b": 2}, {"t": 1, "u": 2}, "S", "U"), key("m/x", {"a": 1}, {"t": 1, "u": 2}, "S", "U"),
                key("m/x", {"a": 1, "b": 2}, {"t": 2, "u": 2}, "S", "U"), key("m/x", {"a": 1, "b": 2}, {"t": 1, "u": 2}, "T", "U"),
                key("m/x", {"a": 1, "b": 2}, {"t": 1, "u": 2}, "S", "V")]
    assert base not in variants and len(set(variants)) == 5


def test_value_without_a_json_form_fails_the_key_unwrapped(make):
    gen, _ = make()
    with pytest.raises(TypeError, match="not JSON serializable"):
        gen.generate(chain("a"), config={"retry_config": object()})


def test_one_processor_per_configuration(make, caplog):
    caplog.set_level(logging.DEBUG)
    gen, invoker = make(default="d")
    given = chain("a", "b")
    gen.generate(given, target_structures=None, config={"default_hyperparameters": {"t": 1, "p": 2}})
    gen.generate(given, target_structures=["paragraph"], derivation_kind="other", max_concurrent_requests=1,
                 config={"default_hyperparameters": {"p": 2, "t": 1}})
    assert len(invoker.builds) == 1 and len(gen._lm_request_processors) == 1
    reuse = [m for m in messages(caplog, LOGGER, logging.DEBUG) if m.startswith("Reusing")]
    assert len(reuse) == 1
    for change in ({"config": {"default_hyperparameters": {"t": 2}}}, {"credentials": "other"},
                   {"system_prompt": "Other."}, {"user_prompt": "Again {text}"}):
        gen.generate(given, **change)
    assert len(invoker.builds) == 5 and len(gen._lm_request_processors) == 5


def test_credentials_reach_the_invoker_but_no_log_line(make, caplog):
    caplog.set_level(logging.DEBUG)
    gen, invoker = make(default="d", constructor={"credentials": SECRET})
    gen.generate(chain("a"), target_structures=None)
    gen.generate(chain("a"), target_structures=None)
    assert invoker.builds[0].credentials == SECRET and invoker.builds[0].config == {}
    real_key = gen._create_processor_key(gen.default_model_id, SECRET, None, SETTINGS["system_prompt"],
                                         SETTINGS["user_prompt"])
    assert list(gen._lm_request_processors) == [real_key]
    text = "\n".join(r.getMessage() for r in caplog.records)
    assert "Reusing the LMRequestProcessor for key '" in text
    assert SECRET not in text and real_key not in text


def test_model_id_record_is_passed_on_unchanged(scripted, monkeypatch):
    invoker, model_id = scripted(default="d")
    record = ModelId.from_string(model_id)
    seen = []
    real = module.build_lm_invoker

    def spy(**kwargs):
        seen.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(module, "build_lm_invoker", spy)
    gen = LLMDerivedElementDataGenerator(**SETTINGS, model_id=record, config={"default_hyperparameters": {"t": 0}})
    assert len(gen.generate(chain("a"))) == 2
    assert seen == [{"model_id": record, "credentials": None, "config": {"default_hyperparameters": {"t": 0}}}]


def test_concurrent_calls_on_one_instance_share_a_consistent_cache(make):
    gen, invoker = make(default="d", delay=0.005)
    results, errors = [], []

    def work(i):
        try:
            results.append(gen.generate(chain("a", "b"), target_structures=None, system_prompt=f"S{i % 2}"))
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(results) == 8 and all(len(r) == 4 for r in results)
    assert len(gen._lm_request_processors) == 2
