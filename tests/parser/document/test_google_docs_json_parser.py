"""GoogleDocsJSONParser: structures from named styles, blank elements dropped."""

from __future__ import annotations

import copy

import pydantic
import pytest

from vorn_tavrine.model.element import Element
from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.document import google_docs_json_parser as module
from vorn_tavrine.parser.document.google_docs_json_parser import GoogleDocsJSONParser

_ABSENT = object()


def _element(text="Some text", structure=_ABSENT, named_style_type=_ABSENT, **extra):
    metadata = {"source": "doc.json", "source_type": "google_docs", "loaded_datetime": "2024-01-01 00:00:00"}
    if named_style_type is not _ABSENT:
        metadata["named_style_type"] = named_style_type
    metadata.update(extra)
    mapping = {"text": text, "metadata": metadata}
    if structure is not _ABSENT:
        mapping["structure"] = structure
    return mapping


def test_is_a_parser_and_module_table():
    assert issubclass(GoogleDocsJSONParser, BaseParser)
    assert GoogleDocsJSONParser().parse([]) == []
    assert module._NAMED_STYLE_TO_STRUCTURE == {
        "TITLE": "title",
        "SUBTITLE": "paragraph",
        "HEADING_1": "heading 1",
        "HEADING_2": "heading 2",
        "HEADING_3": "heading 3",
        "HEADING_4": "heading 4",
        "HEADING_5": "heading 5",
        "HEADING_6": "heading 6",
        "NORMAL_TEXT": "paragraph",
    }
    assert list(module._NAMED_STYLE_TO_STRUCTURE) == [
        "TITLE", "SUBTITLE", "HEADING_1", "HEADING_2", "HEADING_3", "HEADING_4", "HEADING_5", "HEADING_6",
        "NORMAL_TEXT",
    ]


@pytest.mark.parametrize(
    ("named_style_type", "expected"),
    [
        ("TITLE", "title"),
        ("SUBTITLE", "paragraph"),
        ("HEADING_1", "heading 1"),
        ("HEADING_3", "heading 3"),
        ("HEADING_6", "heading 6"),
        ("NORMAL_TEXT", "paragraph"),
        ("heading_1", "paragraph"),
        (" HEADING_1", "paragraph"),
        ("HEADING_7", "paragraph"),
        ("Title", "paragraph"),
        ("", "paragraph"),
        (None, "paragraph"),
        (_ABSENT, "paragraph"),
    ],
)
def test_structure_from_named_style(named_style_type, expected):
    [parsed] = GoogleDocsJSONParser().parse([_element(structure="uncategorized", named_style_type=named_style_type)])
    assert parsed["structure"] == expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [("HEADING_2", "heading 2"), ("TITLE", "title"), ("unknown", "paragraph"), ("", "paragraph"), (None, "paragraph")],
)
def test_map_named_style_to_structure(value, expected):
    assert GoogleDocsJSONParser()._map_named_style_to_structure(value) == expected


def test_mapping_without_structure_is_relabelled():
    [parsed] = GoogleDocsJSONParser().parse([_element(named_style_type="HEADING_2")])
    assert parsed["structure"] == "heading 2"


@pytest.mark.parametrize("structure", ["header", "footer", "table", "image", "Uncategorized"])
def test_marked_structures_are_kept(structure):
    [parsed] = GoogleDocsJSONParser().parse([_element(structure=structure, named_style_type="TITLE")])
    assert parsed["structure"] == structure


def test_blank_elements_are_dropped_and_order_and_text_kept():
    elements = [
        _element(text="Doc title ", structure="uncategorized", named_style_type="TITLE"),
        _element(text="  ", structure="header", named_style_type="NORMAL_TEXT"),
        _element(text=" \n\n ", structure="uncategorized", named_style_type="TITLE"),
        _element(text="\tSection\n", structure="uncategorized", named_style_type="HEADING_1"),
        _element(text="| a |", structure="table"),
    ]
    parsed = GoogleDocsJSONParser().parse(elements)
    assert [(e["text"], e["structure"]) for e in parsed] == [
        ("Doc title ", "title"),
        ("\tSection\n", "heading 1"),
        ("| a |", "table"),
    ]


def test_result_is_new_and_input_untouched():
    elements = [_element(structure="uncategorized", named_style_type="HEADING_4", extra={"k": [1]})]
    before = copy.deepcopy(elements)
    parsed = GoogleDocsJSONParser().parse(loaded_elements=elements, unused_option=1)
    assert elements == before
    assert parsed == [{"text": "Some text", "structure": "heading 4", "metadata": before[0]["metadata"]}]


def test_subclass_mapping_and_filter_are_used():
    class Custom(GoogleDocsJSONParser):
        def _map_named_style_to_structure(self, named_style_type):
            return "custom " + named_style_type

        def _remove_empty_elements(self, elements):
            return list(reversed(elements))

    parsed = Custom().parse([_element(text="a", named_style_type="TITLE"), _element(text=" ", named_style_type=None)])
    assert [(e["text"], e["structure"]) for e in parsed] == [(" ", "custom "), ("a", "custom TITLE")]


def test_remove_empty_elements_keeps_records():
    records = Element.from_list_dict([_element(text="x"), _element(text="\n")])
    assert GoogleDocsJSONParser()._remove_empty_elements(records) == [records[0]]


@pytest.mark.parametrize(
    ("mapping", "error"),
    [
        ({"metadata": _element()["metadata"]}, KeyError),
        ({"text": "x"}, KeyError),
        ({"text": "x", "metadata": {"source": "a", "loaded_datetime": "t"}}, pydantic.ValidationError),
    ],
)
def test_invalid_mapping_fails_the_call(mapping, error):
    with pytest.raises(error):
        GoogleDocsJSONParser().parse([mapping])


def test_module_table_is_read_at_call_time():
    from unittest import mock

    replacement = {"TITLE": "heading 2"}
    with mock.patch.object(module, "_NAMED_STYLE_TO_STRUCTURE", replacement):
        [parsed] = GoogleDocsJSONParser().parse([_element(named_style_type="TITLE")])
        assert parsed["structure"] == "heading 2"
        assert GoogleDocsJSONParser()._map_named_style_to_structure("HEADING_1") == "paragraph"
    [parsed] = GoogleDocsJSONParser().parse([_element(named_style_type="TITLE")])
    assert parsed["structure"] == "title"
