"""Metadata enrichment from the call's named options."""

from __future__ import annotations

import copy

import pytest
from pydantic import ValidationError

from vorn_tavrine.data_generator import MetadataEnrichmentDataGenerator

from generator_helpers import element


def test_configuration_is_fixed_and_immutable():
    gen = MetadataEnrichmentDataGenerator(["a", "b"], ("k",))
    assert gen.kwargs_to_unpack_into_metadata == ("a", "b")
    assert gen.kwargs_to_keep_as_metadata_value == ("k",)
    assert vars(MetadataEnrichmentDataGenerator()) == {"kwargs_to_unpack_into_metadata": (),
                                                       "kwargs_to_keep_as_metadata_value": ()}


@pytest.mark.parametrize(
    "kwargs",
    [{}, {"a": None, "k": None}, {"a": {}, "b": 0}, {"other": 5},
     {"kwargs_to_unpack_into_metadata": ["other"], "other": {"x": 1}}],
)
def test_nothing_to_add_returns_the_input_itself(kwargs):
    given = [{"not": "an element"}]
    assert MetadataEnrichmentDataGenerator(["a", "b"], ["k"]).generate(given, **kwargs) is given
    assert MetadataEnrichmentDataGenerator().generate(given, a={"x": 1}) is given


@pytest.mark.parametrize(
    ("kwargs", "expected"),
    [
        ({"a": {"x": 1}, "b": {"x": None, "y": 2}}, {"x": 1, "y": 2}),       # null never overwrites
        ({"a": {"x": 1, "y": 1}, "b": {"y": 3}}, {"x": 1, "y": 3}),          # later mapping wins
        ({"a": {"k": 1}, "k": 5}, {"k": 5}),                                 # kept value wins
        ({"k": False}, {"k": False}),
        ({"k": 0, "a": False}, {"k": 0}),
        ({"k": ""}, {"k": ""}),
        ({"both": {"x": 1}}, {"x": 1, "both": {"x": 1}}),                    # listed in both sequences
    ],
)
def test_collected_metadata(kwargs, expected):
    gen = MetadataEnrichmentDataGenerator(["a", "b", "both"], ["k", "both"])
    assert gen._collect_metadata(kwargs) == expected
    (out,) = gen.generate([element(keep=1)], **kwargs)
    assert out["metadata"] == {**element(keep=1)["metadata"], **expected}


def test_elements_gain_keys_in_place_and_new_ones_at_the_end():
    given = [{"text": "t", "metadata": element(old=1)["metadata"], "extra_top_key": 1}, element("u", "title")]
    before = copy.deepcopy(given)
    out = MetadataEnrichmentDataGenerator(["meta"]).generate(given, meta={"source": "other.pdf", "new": [1]})
    assert list(out[0]) == ["text", "structure", "metadata"]
    assert out[0]["structure"] == "uncategorized" and out[1]["structure"] == "title"
    assert list(out[0]["metadata"].items()) == [("source", "other.pdf"), ("source_type", "pdf"),
                                                ("loaded_datetime", "2024-01-02 03:04:05"), ("old", 1), ("new", [1])]
    assert given == before


def test_required_fields_are_overwritten_without_validation():
    with pytest.warns(UserWarning, match="serializ"):  # the element model's dump notices the number
        (out,) = MetadataEnrichmentDataGenerator(None, ["source_type"]).generate([element()], source_type=42)
    assert out["metadata"]["source_type"] == 42


def test_empty_list_with_metadata_gives_a_new_empty_list():
    given = []
    out = MetadataEnrichmentDataGenerator(None, ["k"]).generate(given, k=1)
    assert out == [] and out is not given


@pytest.mark.parametrize(
    ("elements", "kwargs", "error"),
    [
        ([element()], {"a": ["not", "a", "mapping"]}, AttributeError),
        ([{"text": "x"}], {"k": 1}, KeyError),
        ([{"text": "x", "metadata": {"source": "s"}}], {"k": 1}, ValidationError),
    ],
)
def test_failures_propagate(elements, kwargs, error):
    with pytest.raises(error):
        MetadataEnrichmentDataGenerator(["a"], ["k"]).generate(elements, **kwargs)


def test_collect_metadata_is_a_step_a_subclass_can_replace():
    class Fixed(MetadataEnrichmentDataGenerator):
        def _collect_metadata(self, kwargs):
            return {"tenant": kwargs.get("tenant", "default")}

    (out,) = Fixed().generate([element()])
    assert out["metadata"]["tenant"] == "default"
