"""DOCXParser: structures from paragraph style names, blank elements dropped."""

from __future__ import annotations

import copy

import pydantic
import pytest

from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.document.docx_parser import DOCXParser

_ABSENT = object()


def _element(text="Some text", structure=_ABSENT, style_name=_ABSENT, **extra):
    metadata = {"source": "report.docx", "source_type": "docx", "loaded_datetime": "2024-01-01 00:00:00"}
    if style_name is not _ABSENT:
        metadata["style_name"] = style_name
    metadata.update(extra)
    mapping = {"text": text, "metadata": metadata}
    if structure is not _ABSENT:
        mapping["structure"] = structure
    return mapping


def test_is_a_parser():
    assert issubclass(DOCXParser, BaseParser)
    assert DOCXParser().parse([]) == []


@pytest.mark.parametrize(
    ("style_name", "expected"),
    [
        ("Title", "title"),
        ("Header", "header"),
        ("Footer", "footer"),
        ("Heading 1", "heading 1"),
        ("Heading1", "heading 1"),
        ("Heading 03", "heading 3"),
        ("Heading 6", "heading 6"),
        ("Heading 2 ", "heading 2"),
        ("Heading\t2", "heading 2"),
        ("Heading \u0663", "heading 3"),  # Arabic-Indic digit three
        ("Heading 7", "paragraph"),
        ("Heading 0", "paragraph"),
        ("Heading", "paragraph"),
        ("Heading Body", "paragraph"),
        ("HeadingHeading 2", "paragraph"),
        ("Heading \u00b2", "paragraph"),  # superscript two: a digit, not a decimal
        ("Heading " + "1" * 25, "paragraph"),
        ("Heading 1.5", "paragraph"),
        ("Heading -1", "paragraph"),
        ("Title 1", "paragraph"),
        ("title", "paragraph"),
        ("heading 1", "paragraph"),
        (" Title", "paragraph"),
        ("Normal", "paragraph"),
        ("My Custom Style", "paragraph"),
        (None, "paragraph"),
        ("", "paragraph"),
        (_ABSENT, "paragraph"),
    ],
)
def test_structure_from_style_name(style_name, expected):
    [parsed] = DOCXParser().parse([_element(structure="uncategorized", style_name=style_name)])
    assert parsed["structure"] == expected


def test_mapping_without_structure_is_relabelled():
    [parsed] = DOCXParser().parse([_element(style_name="Heading 2")])
    assert parsed["structure"] == "heading 2"


@pytest.mark.parametrize("structure", ["table", "header", "footer", "paragraph", "Uncategorized"])
@pytest.mark.parametrize("style_name", ["Title", "Heading 1", None])
def test_loader_structures_are_kept(structure, style_name):
    [parsed] = DOCXParser().parse([_element(structure=structure, style_name=style_name)])
    assert parsed["structure"] == structure


def test_blank_elements_are_dropped_and_order_and_text_kept():
    elements = [
        _element(text="  Report  \n", structure="uncategorized", style_name="Title"),
        _element(text=" \n \n", structure="uncategorized", style_name="Title"),
        _element(text="", structure="table"),
        _element(text="", structure="uncategorized"),  # an all-blank table from DOCX2PythonLoader
        _element(text="\u3000\t", structure="header"),
        _element(text="Intro", structure="uncategorized", style_name="Heading 1"),
        _element(text="Body", structure="uncategorized", style_name="Normal"),
    ]
    parsed = DOCXParser().parse(elements)
    assert [(e["text"], e["structure"]) for e in parsed] == [
        ("  Report  \n", "title"),
        ("Intro", "heading 1"),
        ("Body", "paragraph"),
    ]


def test_result_is_new_and_input_untouched():
    elements = [_element(structure="uncategorized", style_name="Title", extra=[1, {"a": 2}])]
    before = copy.deepcopy(elements)
    parsed = DOCXParser().parse(loaded_elements=elements, unused_option=True)
    assert elements == before
    assert parsed[0] is not elements[0]
    assert list(parsed[0]) == ["text", "structure", "metadata"]
    assert parsed[0]["metadata"] == before[0]["metadata"]


def test_remove_empty_elements_keeps_records():
    from vorn_tavrine.model.element import Element

    records = Element.from_list_dict([_element(text=" "), _element(text=" x ")])
    kept = DOCXParser()._remove_empty_elements(records)
    assert kept == [records[1]] and kept[0] is records[1]
    assert records[0].text == " "


@pytest.mark.parametrize(
    ("mapping", "error"),
    [
        ({"metadata": _element()["metadata"]}, KeyError),
        ({"text": "x"}, KeyError),
        ({"text": "x", "metadata": {"source": "a", "source_type": "docx"}}, pydantic.ValidationError),
    ],
)
def test_invalid_mapping_fails_the_call(mapping, error):
    with pytest.raises(error):
        DOCXParser().parse([_element(style_name="Title"), mapping])
