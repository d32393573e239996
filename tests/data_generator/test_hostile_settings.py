"""Settings and elements a host should not send still end in a Python error,
never a crash or a hang; a call from inside a running event loop still works."""

from __future__ import annotations

import asyncio

import pytest

from capped import assert_survives, run_capped
from vorn_tavrine.data_generator import LLMDerivedElementDataGenerator, LLMTextRewriteDataGenerator

from generator_helpers import chain, element

SETTINGS = {"enabled": True, "derivation_kind": "k", "system_prompt": "S", "user_prompt": "U {text}"}


@pytest.mark.parametrize(
    "call",
    [
        "LLMDerivedElementDataGenerator(**SETTINGS, config=deep).generate([])",
        "LLMDerivedElementDataGenerator(**SETTINGS, credentials=deep).generate([])",
        "LLMTextRewriteDataGenerator(default_model_id='openai/x').generate([elem], default_hyperparameters=deep)",
    ],
)
def test_deeply_nested_mappings_raise_recursion_error(call):
    result = run_capped(f"""
        from vorn_tavrine.data_generator import LLMDerivedElementDataGenerator, LLMTextRewriteDataGenerator
        SETTINGS = {SETTINGS!r}
        elem = {element()!r}
        deep = {{}}
        node = deep
        for _ in range(300000):
            node["k"] = {{}}
            node = node["k"]
        try:
            {call}
        except RecursionError:
            print("recursion error")
    """, timeout=60)
    assert_survives(result)
    assert result.stdout.strip() == "recursion error", result.stderr[-2000:]


def test_self_referencing_config_is_an_error():
    config = {}
    config["self"] = config
    with pytest.raises(ValueError, match="Circular reference"):
        LLMDerivedElementDataGenerator(**SETTINGS, config=config).generate([])


def test_long_chain_with_odd_ids(scripted):
    invoker, model_id = scripted(default="d")
    elements = chain(*["x"] * 2000, base="a-b--c")
    elements[5]["metadata"]["order"] = "nan"
    out = LLMDerivedElementDataGenerator(**SETTINGS, model_id=model_id).generate(elements)
    assert len(out) == 4000
    assert out[11]["metadata"]["chunk_id"] == "a-b--c-nan"


def test_generate_from_inside_a_running_event_loop(scripted):
    invoker, model_id = scripted(default="d", delay=0.001)

    async def host():
        derived = LLMDerivedElementDataGenerator(**SETTINGS, model_id=model_id).generate(chain("a", "b"))
        rewritten = LLMTextRewriteDataGenerator(default_model_id=model_id).generate([element("a")])
        return derived, rewritten

    derived, rewritten = asyncio.run(host())
    assert len(derived) == 4 and rewritten[0]["text"] == "d"
