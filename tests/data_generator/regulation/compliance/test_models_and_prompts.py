"""The compliance response schemas and the default prompt templates."""

from __future__ import annotations

import json
import re

import pydantic
import pytest

from vorn_inference import PromptBuilder
from vorn_tavrine.data_generator.regulation.compliance import ConceptExtractionOutput, ObligationExtractionOutput
from vorn_tavrine.data_generator.regulation.compliance import models, prompts

OBLIGATION_KEYS = ["obligation_name", "obligation_text", "subject", "action", "object", "condition", "constraint",
                   "authority", "domain_labels", "modality", "sanction", "source_text"]


def test_vocabularies():
    assert models.CONCEPT_TYPES == ("entity", "concept", "process", "role", "organization", "requirement",
                                    "constraint", "condition")
    assert models.MODALITIES == ("OBLIGATION", "PROHIBITION", "REQUIREMENT", "PROCEDURE", "DEFINITION", "SANCTION")


@pytest.mark.parametrize("cls, data", [
    (ConceptExtractionOutput, {"concepts": [{"type": "entity"}]}),
    (ConceptExtractionOutput, {"concepts": [{"name": None}]}),
    (ConceptExtractionOutput, {"concepts": [{"name": 5}]}),
    (ConceptExtractionOutput, {"concept_relationships": [{"source": "A", "predicate": "P"}]}),
    (ConceptExtractionOutput, {"concept_relationships": [{"source": "A", "target": "B"}]}),
    (ConceptExtractionOutput, {"concepts": "Bank"}),
    (ObligationExtractionOutput, {"obligations": [{"domain_labels": "pelaporan"}]}),
    (ObligationExtractionOutput, {"obligations": [{"subject": None}]}),
    (ObligationExtractionOutput, {"obligations": ["Bank wajib"]}),
], ids=["no-name", "null-name", "number-name", "no-target", "no-predicate", "concepts-text", "labels-text",
        "null-subject", "item-text"])
def test_a_wrong_shape_fails_the_whole_output(cls, data):
    with pytest.raises(pydantic.ValidationError):
        cls.model_validate(data)


def test_drift_is_tolerated_text_is_trimmed_and_extra_keys_dropped():
    out = ConceptExtractionOutput.model_validate({
        "note": "extra top-level key",
        "concepts": [{"name": "  Bank \n", "confidence": 0.9}, {"name": "OJK"}],
        "concept_relationships": [{"target": " B ", "source": "A", "predicate": "MEMILIKI_BATAS", "why": "x"}],
    })
    assert out.model_dump() == {
        "concepts": [{"name": "Bank", "type": "", "description": ""}, {"name": "OJK", "type": "", "description": ""}],
        "concept_relationships": [{"source": "A", "predicate": "MEMILIKI_BATAS", "target": "B"}],
    }
    assert ConceptExtractionOutput.model_validate({}).model_dump() == {"concepts": [], "concept_relationships": []}
    assert ObligationExtractionOutput.model_validate({}).model_dump() == {"obligations": []}
    # Defaults are fresh lists per record.
    a, b = ObligationExtractionOutput(), ObligationExtractionOutput()
    a.obligations.append(None)
    assert b.obligations == []


def test_the_object_field_under_alias_or_name():
    by_alias = models.ObligationItem.model_validate({"object": " laporan ", "domain_labels": [" pelaporan "],
                                                     "modality": "wajib-ish"})
    by_name = models.ObligationItem.model_validate({"target_object": "laporan", "domain_labels": ["pelaporan"],
                                                    "modality": "wajib-ish"})
    assert by_alias == by_name
    assert list(by_alias.model_dump(by_alias=True)) == OBLIGATION_KEYS
    assert by_alias.model_dump(by_alias=True)["object"] == "laporan"
    assert by_alias.model_dump()["target_object"] == "laporan"
    assert by_alias.domain_labels == ["pelaporan"]
    assert by_alias.modality == "wajib-ish"  # the schema does not normalise modalities


def test_json_schema_names_fields_by_alias_and_carries_descriptions():
    schema = ObligationExtractionOutput.model_json_schema()
    assert schema["description"] == "Output schema for the obligation sub-extractor LLM call."
    item = schema["$defs"]["ObligationItem"]
    assert list(item["properties"]) == OBLIGATION_KEYS
    assert "target_object" in item["description"]
    concept = ConceptExtractionOutput.model_json_schema()
    assert concept["description"] == "Output schema for the concept sub-extractor LLM call."
    assert concept["$defs"]["ConceptItem"]["required"] == ["name"]
    assert "UPPER_SNAKE_CASE" in concept["$defs"]["ConceptRelationship"]["description"]


def test_user_templates():
    assert prompts.DEFAULT_CONCEPT_USER_PROMPT == "Extract concepts and relationships from this article:\n\n{article_text}"
    assert prompts.DEFAULT_OBLIGATION_USER_PROMPT == "{payload}"
    braces = "Pasal {1} dan {{x}}"
    messages = PromptBuilder(system_template=prompts.DEFAULT_CONCEPT_SYSTEM_PROMPT,
                             user_template=prompts.DEFAULT_CONCEPT_USER_PROMPT).format(article_text=braces)
    assert messages[1] == ("user", "Extract concepts and relationships from this article:\n\n" + braces)
    payload = '{"regulation_id": "R", "article_number": "1", "article_text": "t"}'
    messages = PromptBuilder(system_template=prompts.DEFAULT_OBLIGATION_SYSTEM_PROMPT,
                             user_template=prompts.DEFAULT_OBLIGATION_USER_PROMPT).format(payload=payload)
    assert messages[1] == ("user", payload)


def _json_blocks(text):
    """The JSON objects of a prompt: every block from a line "{" to its line "}"."""
    return [json.loads(block) for block in re.findall(r"^\{\n.*?^\}$", text, flags=re.S | re.M)]


@pytest.mark.parametrize("name", ["DEFAULT_CONCEPT_SYSTEM_PROMPT", "DEFAULT_OBLIGATION_SYSTEM_PROMPT"])
def test_system_prompts_have_no_placeholder_and_only_literal_braces(name):
    template = getattr(prompts, name)
    assert template.endswith("\n")
    assert PromptBuilder(system_template=template).prompt_key_set == frozenset()
    filled = template.format()
    assert filled == template.replace("{{", "{").replace("}}", "}")


def test_concept_examples_are_valid_answers():
    text = prompts.DEFAULT_CONCEPT_SYSTEM_PROMPT.format()
    assert text.startswith("You are an expert legal concept extractor for Indonesian regulations.\n\nGOAL:\n")
    for heading in ["OUTPUT (STRICT JSON):", "CONCEPT EXTRACTION:", "PRIORITY (IMPORTANT):", "DO NOT extract:",
                    "CONCEPT RELATIONSHIP:", "QUALITY CHECK:", "FEW-SHOT:", "FINAL RULES:"]:
        assert f"\n\n{heading}\n" in text
    assert "type: " + " | ".join(models.CONCEPT_TYPES) in text
    skeleton, first, second = _json_blocks(text)
    assert skeleton == {"concepts": [], "concept_relationships": []}
    for example in (first, second):
        assert ConceptExtractionOutput.model_validate(example).model_dump() == example
    assert [c["name"] for c in first["concepts"]] == ["Bank", "Pelaporan Bulanan", "OJK", "Frekuensi Bulanan"]
    assert second["concept_relationships"] == [
        {"source": "Penyertaan Modal", "predicate": "MEMILIKI_BATAS", "target": "Batas Maksimum 35%"}]


def test_obligation_examples_are_valid_answers():
    text = prompts.DEFAULT_OBLIGATION_SYSTEM_PROMPT.format()
    assert text.startswith("You are an Indonesian legal obligation extraction analyst.\n\nTask:\n")
    assert text.endswith("\nNow extract obligations from the provided article text and return STRICT JSON only.\n")
    skeleton, *examples = _json_blocks(text)
    (shape,) = skeleton["obligations"]
    assert list(shape) == OBLIGATION_KEYS
    assert shape["modality"] == "|".join(models.MODALITIES)
    assert [e["modality"] for e in examples] == ["OBLIGATION", "PROHIBITION", "PROCEDURE", "DEFINITION"]
    for example in examples:
        assert list(example) == OBLIGATION_KEYS
        assert example["obligation_text"] == example["source_text"]
        assert f'"{example["source_text"]}"' in text
        item = models.ObligationItem.model_validate(example)
        assert item.model_dump(by_alias=True) == example
