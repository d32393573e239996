"""The regulation compliance data generator against the scripted model:
the sub-extractor calls, the extractions block, eligibility, the processor
cache and the concurrency bound of a batch."""

from __future__ import annotations

import asyncio
import copy
import hashlib
import json
import logging

import pytest

from vorn_core.utils.retry import RetryConfig
from vorn_inference import LMOutput
from vorn_inference.testing import Reply
from vorn_tavrine.data_generator import BaseDataGenerator
from vorn_tavrine.data_generator.regulation.compliance import (
    ConceptExtractionOutput,
    IDRegulationComplianceDataGenerator as G,
    ObligationExtractionOutput,
)
from vorn_tavrine.data_generator.regulation.compliance import id_regulation_compliance_data_generator as gen_module
from vorn_tavrine.data_generator.regulation.compliance.models import ObligationItem

MODULE_LOGGER = "vorn_tavrine.data_generator.regulation.compliance.id_regulation_compliance_data_generator"
LONG = "Bank wajib menyampaikan laporan kepada OJK setiap bulan sesuai ketentuan."  # > 50 characters

CONCEPTS = {"concepts": [{"name": "Bank", "type": "entity", "description": "subjek"}],
            "concept_relationships": [{"source": "Bank", "predicate": "WAJIB_MENYAMPAIKAN", "target": "Laporan"}]}


def obligation(modality="OBLIGATION", name="Kewajiban", **extra):
    return {"obligation_name": name, "modality": modality, "object": "laporan", **extra}


def chunk(text=LONG, section_type="body", article="5", regulation_id="POJK 1/2024", **extra):
    return {"text": text, "structure": "article",
            "metadata": {"section_type": section_type, "article": article, "regulation_id": regulation_id, **extra}}


def answering(concepts=CONCEPTS, obligations=None, delay=0.0):
    """A respond function: the concept prompt gets `concepts`, the obligation payload `obligations`."""
    obligations = {"obligations": [obligation()]} if obligations is None else obligations

    def respond(call):
        if call.user.startswith("{"):
            return Reply(structured_output=copy.deepcopy(obligations), delay=delay)
        return Reply(structured_output=copy.deepcopy(concepts), delay=delay)
    return respond


def warnings_of(caplog, name="IDRegulationComplianceDataGenerator"):
    return [r.getMessage() for r in caplog.records if r.name == name and r.levelno == logging.WARNING]


# ------------------------------------------------------------- construction --

def test_construction_defaults_and_contract():
    g = G("scripted/none", hyperparameters={"temperature": 0}, skip_section_types=["annex"])
    assert isinstance(g, BaseDataGenerator)
    assert list(vars(g)) == ["logger", "_lm_request_processors", "model_id", "credentials", "concept_system_prompt",
                             "concept_user_prompt", "obligation_system_prompt", "obligation_user_prompt",
                             "concept_extraction_enabled", "obligation_extraction_enabled", "skip_section_types",
                             "min_text_length", "hyperparameters", "retry_config", "max_concurrent_requests"]
    assert g.logger.name == "IDRegulationComplianceDataGenerator"
    assert g.skip_section_types == {"annex"} and G("m").skip_section_types == {"front_matter", "closing"}
    assert G("m", skip_section_types=[]).skip_section_types == set()
    assert g.max_concurrent_requests == 10 and g.min_text_length == 50 and g.retry_config == {}
    assert gen_module.DEFAULT_SKIP_SECTION_TYPES == frozenset({"front_matter", "closing"})
    assert (gen_module._STATUS_SUCCESS, gen_module._STATUS_FALLBACK, gen_module._STATUS_SKIPPED) == (
        "success", "fallback", "skipped")


def test_max_concurrent_requests_below_one():
    with pytest.raises(ValueError) as info:
        G("m", max_concurrent_requests=0)
    assert str(info.value) == ("max_concurrent_requests must be >= 1, got 0. This parameter controls the maximum "
                               "number of concurrent LLM API requests.")


def test_regulation_package_does_not_import_compliance():
    import subprocess
    import sys
    code = ("import sys, vorn_tavrine.data_generator.regulation as r; "
            "print(r.__all__, 'vorn_tavrine.data_generator.regulation.compliance' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['IDRegulationGraphDataGenerator'] False"


# ------------------------------------------------------------------ the key --

@pytest.mark.parametrize("texts", [("concept", "S", "U {article_text}"),
                                   ("obligation", 'quote " back \\ tab\t nl\n', "é ✓ 𝄞 \x7f \x00")])
def test_processor_key_matches_compact_ascii_json(texts):
    expected = hashlib.sha256(json.dumps(list(texts), separators=(",", ":")).encode()).hexdigest()
    assert G._make_processor_key(*texts) == expected


# -------------------------------------------------------- eligibility rules --

@pytest.mark.parametrize("item, skip, expected", [
    ({"text": "  \n" + "a" * 49 + " \n", "metadata": {"section_type": "body"}}, None, False),
    ({"text": "  \n" + "a" * 50 + " \n", "metadata": {"section_type": "body"}}, None, True),
    ({"text": "é" * 50, "metadata": {}}, None, True),  # code points, not bytes
    ({"text": LONG, "metadata": {"section_type": "front_matter"}}, None, False),
    ({"text": LONG, "metadata": {"section_type": "closing"}}, None, False),
    ({"text": LONG, "metadata": {"section_type": "Closing"}}, None, True),
    ({"text": LONG, "metadata": {"section_type": "closing"}}, [], True),
    ({"text": LONG, "metadata": {"section_type": "annex"}}, ["annex"], False),
    ({"text": LONG}, None, True),
    ({"text": LONG, "metadata": None}, None, True),
    ({"text": None, "metadata": {"section_type": "body"}}, None, False),
    ({"metadata": {"section_type": "body"}}, None, False),
])
def test_eligibility(item, skip, expected):
    assert G("m", skip_section_types=skip)._is_eligible(item) is expected


# ------------------------------------------------------- the calls' answers --

def run(coro):
    return asyncio.run(coro)


def processors(g):
    return (g._ensure_processor(extractor_type="concept", system_prompt=g.concept_system_prompt,
                                user_prompt=g.concept_user_prompt, response_schema=ConceptExtractionOutput),
            g._ensure_processor(extractor_type="obligation", system_prompt=g.obligation_system_prompt,
                                user_prompt=g.obligation_user_prompt, response_schema=ObligationExtractionOutput))


def test_obligation_request_payload(scripted):
    invoker, model = scripted(respond=answering())
    g = G(model)
    _, proc = processors(g)
    run(g._call_obligation(proc, "Bank “wajib” — ayat é", "POJK 1/2024", None))
    run(g._call_obligation(proc, "t", "", 5))
    first, second = invoker.user_messages
    assert first == '{"regulation_id": "POJK 1/2024", "article_number": "", "article_text": "Bank “wajib” — ayat é"}'
    assert json.loads(second) == {"regulation_id": "", "article_number": "5", "article_text": "t"}


def test_obligation_modalities_are_normalised_or_dropped(scripted, caplog):
    answer = {"obligations": [obligation(" obligation", "A"), obligation("Prohibition", "B", extra_key=1),
                              obligation("wajib", "C"), obligation("", "D"), {"obligation_name": "E"}]}
    _, model = scripted(respond=answering(obligations=answer))
    g = G(model)
    _, proc = processors(g)
    status, payload = run(g._call_obligation(proc, LONG, "R", "1"))
    assert status == "success"
    assert [(o["obligation_name"], o["modality"]) for o in payload["obligations"]] == [
        ("A", "OBLIGATION"), ("B", "PROHIBITION")]
    assert list(payload["obligations"][0]) == list(ObligationItem().model_dump(by_alias=True))
    assert warnings_of(caplog) == [
        "Dropping obligation with unrecognised modality 'wajib' (obligation_name='C')",
        "Dropping obligation with unrecognised modality '' (obligation_name='D')",
        "Dropping obligation with unrecognised modality '' (obligation_name='E')",
    ]


CONCEPT_FALLBACK = ("fallback", {"concepts": [], "concept_relationships": []})
OBLIGATION_FALLBACK = ("fallback", {"obligations": []})
NO_OUTPUT_C = "Concept extractor returned no structured output; using fallback."
NO_OUTPUT_O = "Obligation extractor returned no structured output; using fallback."


@pytest.mark.parametrize("reply, concept_logs, obligation_logs, module_logs", [
    (Reply.fail(ConnectionError("boom")), ["Concept extractor LLM call failed: boom"],
     ["Obligation extractor LLM call failed (regulation_id=R): boom"], 0),
    (Reply(text='{"concepts": []}'), [NO_OUTPUT_C], [NO_OUTPUT_O], 0),  # text only, no structured answer
    (Reply(structured_output="not a mapping"), [NO_OUTPUT_C], [NO_OUTPUT_O], 0),
    (Reply(structured_output=[1, 2]), [NO_OUTPUT_C], [NO_OUTPUT_O], 0),
    (Reply(result=object()), [NO_OUTPUT_C], [NO_OUTPUT_O], 0),  # an output without the attribute
    (Reply(structured_output={"concepts": [{"type": "x"}], "obligations": [{"domain_labels": "x"}]}),
     [NO_OUTPUT_C], [NO_OUTPUT_O], 1),
], ids=["request-error", "text-only", "text-structured", "list", "no-attribute", "schema-mismatch"])
def test_unusable_answers_fall_back(scripted, caplog, reply, concept_logs, obligation_logs, module_logs):
    _, model = scripted(default=reply)
    g = G(model)
    cproc, oproc = processors(g)
    assert run(g._call_concept(cproc, LONG)) == CONCEPT_FALLBACK
    assert warnings_of(caplog) == concept_logs
    caplog.clear()
    assert run(g._call_obligation(oproc, LONG, "R", "1")) == OBLIGATION_FALLBACK
    assert warnings_of(caplog) == obligation_logs
    validation = warnings_of(caplog, MODULE_LOGGER)
    assert len(validation) == module_logs
    if module_logs:
        assert validation[0].startswith("Structured payload validation failed for model=ObligationExtractionOutput: ")
    for record in caplog.records:
        if "failed" in record.getMessage():
            assert record.exc_info is not None


def test_record_answers_are_dumped_without_validation():
    record = ObligationExtractionOutput(obligations=[ObligationItem(target_object="laporan", modality="x")])
    output = LMOutput(text="", structured_output=record)
    assert G._extract_structured_payload(output, ObligationExtractionOutput, by_alias=True)["obligations"][0][
        "object"] == "laporan"
    assert "target_object" in G._extract_structured_payload(output, ConceptExtractionOutput)["obligations"][0]
    mapping = LMOutput(text="", structured_output={"concepts": [{"name": " A ", "x": 1}], "extra": 2})
    assert G._extract_structured_payload(mapping, ConceptExtractionOutput) == {
        "concepts": [{"name": "A", "type": "", "description": ""}], "concept_relationships": []}


def test_concept_payload_is_kept_as_answered(scripted):
    dangling = {"concepts": [{"name": "A"}, {"name": "A"}],
                "concept_relationships": [{"source": "X", "predicate": "BERLAKU_BAGI", "target": "Y"}]}
    _, model = scripted(respond=answering(concepts=dangling))
    g = G(model)
    status, payload = run(g._call_concept(processors(g)[0], LONG))
    assert status == "success"
    assert [c["name"] for c in payload["concepts"]] == ["A", "A"]
    assert payload["concept_relationships"] == dangling["concept_relationships"]


def test_cancellation_is_not_turned_into_a_fallback(scripted):
    _, model = scripted(default=Reply.fail(asyncio.CancelledError()))
    g = G(model)
    with pytest.raises(asyncio.CancelledError):
        run(g._call_concept(processors(g)[0], LONG))


def test_credentials_never_reach_the_log(scripted, caplog):
    secret = "sk-very-secret-key"
    _, model = scripted(default=Reply.fail(PermissionError(f"key {secret} refused")))
    g = G(model, credentials=secret)
    out = g.generate([chunk()])
    assert out[0]["metadata"]["extractions"]["extraction_meta"]["concept_status"] == "fallback"
    logged = "\n".join(caplog.text for _ in [0]) + "".join(str(r.exc_info[1]) for r in caplog.records if r.exc_info)
    assert secret not in logged
    assert "key [REDACTED] refused" in logged


# ------------------------------------------------------- the extractions block --

SUCCESS_O = ("success", {"obligations": [obligation(), obligation(name="B")]})


@pytest.mark.parametrize("results, concept_on, obligation_on, expected", [
    ({"concept": CONCEPT_FALLBACK, "obligation": SUCCESS_O}, True, True,
     ([], [], SUCCESS_O[1]["obligations"], {"concept_status": "fallback", "obligation_status": "success",
                                           "model_id": "m"})),
    ({"obligation": SUCCESS_O}, False, True,
     ([], [], SUCCESS_O[1]["obligations"], {"concept_status": "skipped", "obligation_status": "success",
                                           "model_id": "m"})),
    ({"concept": ("success", CONCEPTS), "obligation": SUCCESS_O}, True, False,
     (CONCEPTS["concepts"], CONCEPTS["concept_relationships"], [],
      {"concept_status": "success", "obligation_status": "skipped", "model_id": "m"})),
    ({}, False, False, ([], [], [], {"concept_status": "skipped", "obligation_status": "skipped"})),
    ({}, True, False, ([], [], [], {"concept_status": "skipped", "obligation_status": "skipped", "model_id": "m"})),
    ({"concept": ("success", {})}, True, False,
     ([], [], [], {"concept_status": "success", "obligation_status": "skipped", "model_id": "m"})),
], ids=["fallback-and-success", "concept-disabled", "obligation-ignored", "both-off", "flag-without-result",
        "absent-keys"])
def test_extractions_section(results, concept_on, obligation_on, expected):
    block = G("m")._build_extractions_section(results_by_label=results, concept_enabled=concept_on,
                                              obligation_enabled=obligation_on)
    assert list(block) == ["concepts", "concept_relationships", "obligations", "extraction_meta"]
    assert (block["concepts"], block["concept_relationships"], block["obligations"], block["extraction_meta"]) == expected
    assert list(block["extraction_meta"]) == list(expected[3])


def test_merging_copies_the_chunk_and_its_metadata():
    original = {"text": "t", "metadata": {"a": 1, "extractions": "old", "z": [1]}, "structure": "s"}
    kept = copy.deepcopy(original)
    merged = G._merge_extractions_into_chunk(original, {"new": True})
    assert original == kept
    assert list(merged) == ["text", "metadata", "structure"]
    assert list(merged["metadata"]) == ["a", "extractions", "z"]
    assert merged["metadata"]["extractions"] == {"new": True}
    assert merged["metadata"]["z"] is original["metadata"]["z"]
    for bare in ({"text": "t"}, {"text": "t", "metadata": None}, {"text": "t", "metadata": {}}):
        assert G._merge_extractions_into_chunk(bare, "E")["metadata"] == {"extractions": "E"}
    skipped = G._build_chunk_with_skipped_extractions({"text": "t", "metadata": {"k": 1}})
    assert skipped["metadata"] == {"k": 1, "extractions": {
        "concepts": [], "concept_relationships": [], "obligations": [],
        "extraction_meta": {"concept_status": "skipped", "obligation_status": "skipped"}}}


# ----------------------------------------------------------------- generate --

def test_generate_end_to_end(scripted, caplog):
    caplog.set_level(logging.INFO)
    invoker, model = scripted(respond=answering())
    items = [chunk(), chunk(section_type="front_matter"), chunk(text="short"), {"text": LONG, "structure": "x"}]
    before = copy.deepcopy(items)
    out = G(model).generate(items)
    assert items == before and out is not items
    assert [o["metadata"]["extractions"]["extraction_meta"].get("model_id") for o in out] == [model, None, None, model]
    first = out[0]["metadata"]["extractions"]
    assert first["concepts"] == CONCEPTS["concepts"]
    assert first["obligations"][0]["object"] == "laporan" and first["obligations"][0]["modality"] == "OBLIGATION"
    assert out[0]["text"] is items[0]["text"] and out[0]["metadata"]["article"] is items[0]["metadata"]["article"]
    assert list(out[3]) == ["text", "structure", "metadata"]
    assert len(invoker.calls) == 4  # two eligible chunks, two calls each
    assert {json.loads(u)["article_number"] for u in invoker.user_messages if u.startswith("{")} == {"5", ""}
    info = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO and r.name == g_name()]
    assert info[-1] == f"Compliance extraction: 2 eligible / 4 total chunks (concept=enabled, obligation=enabled, model={model})"


def g_name():
    return "IDRegulationComplianceDataGenerator"


def test_generate_trivial_inputs(scripted, caplog):
    caplog.set_level(logging.DEBUG)
    invoker, model = scripted(respond=answering())
    g = G(model)
    empty = []
    assert g.generate(empty) is empty and caplog.records == [] and g._lm_request_processors == {}
    items = [chunk()]
    off = G(model, concept_extraction_enabled=False, obligation_extraction_enabled=False)
    assert off.generate(items) is items and "extractions" not in items[0]["metadata"]
    assert warnings_of(caplog) == ["All compliance sub-extractors disabled. Returning input unchanged."]
    # Processors are built even when no chunk is eligible.
    out = g.generate([chunk(text="tiny")])
    assert len(g._lm_request_processors) == 2 and invoker.calls == []
    assert out[0]["metadata"]["extractions"]["extraction_meta"] == {"concept_status": "skipped",
                                                                    "obligation_status": "skipped"}


def test_only_concepts(scripted):
    invoker, model = scripted(respond=answering())
    out = G(model, obligation_extraction_enabled=False).generate([chunk(), chunk(article=None)])
    assert len(invoker.calls) == 2 and not any(u.startswith("{") for u in invoker.user_messages)
    for item in out:
        assert item["metadata"]["extractions"]["extraction_meta"] == {
            "concept_status": "success", "obligation_status": "skipped", "model_id": model}
        assert item["metadata"]["extractions"]["obligations"] == []


def test_processor_cache(scripted, caplog):
    caplog.set_level(logging.INFO)
    invoker, model = scripted(respond=answering())
    g = G(model)
    g.generate([chunk()])
    g.generate([chunk(), chunk()])
    init = [m for m in (r.getMessage() for r in caplog.records) if m.startswith("Initialising")]
    key = G._make_processor_key("concept", g.concept_system_prompt, g.concept_user_prompt)
    assert init == [f"Initialising LMRequestProcessor for 'concept' extractor (model={model}, key={key[:12]})",
                    f"Initialising LMRequestProcessor for 'obligation' extractor (model={model}, key="
                    f"{G._make_processor_key('obligation', g.obligation_system_prompt, g.obligation_user_prompt)[:12]})"]
    assert list(g._lm_request_processors) == [key, G._make_processor_key(
        "obligation", g.obligation_system_prompt, g.obligation_user_prompt)]
    assert len(invoker.builds) == 2
    G(model).generate([chunk()])
    assert len(invoker.builds) == 4


def test_invoker_arguments(scripted, monkeypatch):
    invoker, model = scripted(respond=answering())
    G(model, obligation_extraction_enabled=False, hyperparameters={}, retry_config=None).generate([chunk()])
    (build,) = invoker.builds
    assert build.credentials is None and build.config == {"response_schema": ConceptExtractionOutput}
    seen = []
    real = gen_module.build_lm_invoker
    monkeypatch.setattr(gen_module, "build_lm_invoker", lambda **kw: seen.append(kw) or real(**kw))
    G(model, credentials="", hyperparameters={"temperature": 0.1}, retry_config={"max_retries": 2},
      concept_extraction_enabled=False).generate([chunk()])
    (kw,) = seen
    assert list(kw) == ["model_id", "credentials", "config"] and kw["credentials"] == ""
    assert list(kw["config"]) == ["response_schema", "retry_config", "default_hyperparameters"]
    assert isinstance(kw["config"]["retry_config"], RetryConfig) and kw["config"]["retry_config"].max_retries == 2
    assert kw["config"]["default_hyperparameters"] == {"temperature": 0.1}


def test_a_processor_that_cannot_be_built_stops_before_any_chunk(scripted):
    invoker, model = scripted(respond=answering())
    g = G(model, retry_config={"max_retries": -1})
    with pytest.raises(ValueError, match="max_retries"):
        g.generate([chunk()])
    assert invoker.calls == [] and g._lm_request_processors == {}


def test_an_unexpected_error_ends_the_batch(scripted, monkeypatch):
    _, model = scripted(respond=answering())
    g = G(model)
    items = [chunk(), chunk()]
    monkeypatch.setattr(G, "_merge_extractions_into_chunk", staticmethod(lambda c, e: 1 / 0))
    with pytest.raises(ZeroDivisionError):
        g.generate(items)
    assert "extractions" not in items[0]["metadata"]


@pytest.mark.parametrize("limit", [1, 10])
def test_the_bound_holds_across_extractors_and_order_is_kept(scripted, limit):
    invoker, model = scripted(respond=answering())
    # Later chunks answer sooner, so calls finish out of input order.
    n = 30
    texts = [f"{i:02d} " + LONG for i in range(n)]
    for i, text in enumerate(texts):
        invoker.replies[text] = Reply(structured_output={"concepts": [{"name": f"c{i}"}]}, delay=0.002 * (n - i))
    out = G(model, max_concurrent_requests=limit).generate([chunk(text=t) for t in texts])
    assert invoker.max_in_flight == limit
    assert len(invoker.calls) == 2 * n
    assert [o["metadata"]["extractions"]["concepts"][0]["name"] for o in out] == [f"c{i}" for i in range(n)]
    assert [o["text"] for o in out] == texts
    finished = sorted(invoker.calls, key=lambda c: c.finished)
    assert finished != invoker.calls or limit == 1
