"""Chunk-relation metadata: one chain of chunks over a file's elements."""

from __future__ import annotations

import copy
import logging
import re

import pytest
from pydantic import ValidationError

from vorn_tavrine.data_generator import ChunkRelationMetadataDataGenerator

from generator_helpers import element, messages

LOGGER = "ChunkRelationMetadataDataGenerator"
SUFFIX = "-ChunkRelationMetadataDataGenerator"
RELATION = ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk", "order"]


def relation(out):
    return [{k: e["metadata"][k] for k in RELATION} for e in out]


def test_three_elements_form_one_chain(caplog):
    caplog.set_level(logging.INFO)
    given = [element("a", "title", keep=1), element("b"), element("c", extra="x")]
    before = copy.deepcopy(given)
    out = ChunkRelationMetadataDataGenerator().generate(given, file_id="F", unrelated=True)
    b = "F" + SUFFIX
    assert relation(out) == [
        {"file_id": "F", "chunk_id": f"{b}-1", "previous_chunk": None, "next_chunk": f"{b}-2",
         "parent_chunk": None, "children_chunk": None, "order": 1.0},
        {"file_id": "F", "chunk_id": f"{b}-2", "previous_chunk": f"{b}-1", "next_chunk": f"{b}-3",
         "parent_chunk": None, "children_chunk": None, "order": 2.0},
        {"file_id": "F", "chunk_id": f"{b}-3", "previous_chunk": f"{b}-2", "next_chunk": None,
         "parent_chunk": None, "children_chunk": None, "order": 3.0},
    ]
    assert isinstance(out[0]["metadata"]["order"], float)
    assert [e["text"] for e in out] == ["a", "b", "c"] and out[0]["structure"] == "title"
    assert out[0]["metadata"]["keep"] == 1 and out[2]["metadata"]["extra"] == "x"
    assert list(out[2]["metadata"])[:4] == ["source", "source_type", "loaded_datetime", "extra"]
    assert given == before and out is not given
    assert messages(caplog, LOGGER) == ["Starting chunk relation metadata data generator.",
                                        "Successfully assigned chunk relation metadata to 3 elements."]


def test_single_element():
    (out,) = ChunkRelationMetadataDataGenerator().generate([element()], file_id="X")
    assert relation([out])[0] == {"file_id": "X", "chunk_id": f"X{SUFFIX}-1", "previous_chunk": None,
                                  "next_chunk": None, "parent_chunk": None, "children_chunk": None, "order": 1.0}


@pytest.mark.parametrize("given", [[], None])
def test_empty_input_is_returned_itself(caplog, given):
    caplog.set_level(logging.INFO)
    assert ChunkRelationMetadataDataGenerator().generate(given) is given
    assert messages(caplog, LOGGER) == ["Starting chunk relation metadata data generator.",
                                        "Input elements are empty. Skipping chunk relation metadata assignment."]


def test_existing_relation_keys_on_the_first_element_pass_through(caplog):
    caplog.set_level(logging.INFO)
    first = element(**{k: None for k in RELATION[:6]})
    given = [first, element("no keys")]
    assert ChunkRelationMetadataDataGenerator().generate(given, file_id="F") is given
    assert "Chunk relation metadata already exists. Skipping assignment." in messages(caplog, LOGGER)


def test_five_of_six_keys_renumber_everything_with_the_first_file_id():
    keys = {"file_id": "OWN", "chunk_id": "old-9", "previous_chunk": "x", "next_chunk": "y", "parent_chunk": "p"}
    out = ChunkRelationMetadataDataGenerator().generate([element(**keys), element(file_id="OTHER")])
    assert [e["metadata"]["file_id"] for e in out] == ["OWN", "OWN"]
    assert [e["metadata"]["chunk_id"] for e in out] == [f"OWN{SUFFIX}-1", f"OWN{SUFFIX}-2"]
    assert out[0]["metadata"]["parent_chunk"] is None and out[0]["metadata"]["children_chunk"] is None


@pytest.mark.parametrize(
    ("option", "own", "expected"),
    [
        ("F", "OWN", "F"),          # the option wins
        ("", "OWN", "OWN"),         # an empty option is passed over
        (None, "OWN", "OWN"),
        (None, "", ""),             # an empty own file id is taken as it is
    ],
)
def test_file_id_resolution(option, own, expected):
    out = ChunkRelationMetadataDataGenerator().generate([element(file_id=own), element()], file_id=option)
    assert [e["metadata"]["file_id"] for e in out] == [expected, expected]
    assert out[0]["metadata"]["chunk_id"] == f"{expected}{SUFFIX}-1"


def test_missing_file_id_gets_a_fresh_uuid(caplog):
    caplog.set_level(logging.INFO)
    out = ChunkRelationMetadataDataGenerator().generate([element(file_id=None)], file_id="")
    file_id = out[0]["metadata"]["file_id"]
    assert re.fullmatch(r"[0-9a-f]{32}", file_id)
    assert f"No file_id provided. Generated UUID: {file_id}" in messages(caplog, LOGGER)


@pytest.mark.parametrize(
    ("bad", "error"),
    [({"structure": "x", "metadata": {}}, KeyError), ({"text": "x"}, KeyError),
     ({"text": "x", "metadata": {"source": "s"}}, ValidationError)],
)
def test_invalid_mappings_fail_even_with_relation_keys_present(bad, error):
    first = element(**{k: None for k in RELATION[:6]})
    with pytest.raises(error):
        ChunkRelationMetadataDataGenerator().generate([first, bad])


def test_assign_metadata_is_a_step_a_subclass_can_replace():
    class Tagging(ChunkRelationMetadataDataGenerator):
        def _assign_metadata(self, elements, file_id):
            elements = super()._assign_metadata(elements, file_id)
            for e in elements:
                e.metadata.tagged = True
            return elements

    out = Tagging().generate([element()], file_id="F")
    assert out[0]["metadata"]["tagged"] is True and out[0]["metadata"]["chunk_id"] == f"F{SUFFIX}-1"
