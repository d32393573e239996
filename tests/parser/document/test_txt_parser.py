"""TXTParser: uncategorized lines become paragraphs; nothing else changes."""

from __future__ import annotations

import copy

import pydantic
import pytest

from vorn_tavrine.parser.base_parser import BaseParser
from vorn_tavrine.parser.document.txt_parser import TXTParser

_ABSENT = object()


def _element(text, structure=_ABSENT, **extra):
    metadata = {"source": "notes.txt", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00", **extra}
    mapping = {"text": text, "metadata": metadata}
    if structure is not _ABSENT:
        mapping["structure"] = structure
    return mapping


def test_is_a_parser():
    assert issubclass(TXTParser, BaseParser)
    assert TXTParser().parse([]) == []


def test_lines_become_paragraphs_and_nothing_is_dropped():
    elements = [
        _element("First line\n", "uncategorized", line=1),
        _element("\n", "uncategorized"),
        _element("  \r\n"),
        _element("Title", "title"),
        _element("| a |", "table"),
        _element("Already", "paragraph"),
        _element("Capital", "Uncategorized"),
        _element("last line without ending", "uncategorized"),
    ]
    before = copy.deepcopy(elements)
    parsed = TXTParser().parse(loaded_elements=elements, ignored=True)
    assert [(e["text"], e["structure"]) for e in parsed] == [
        ("First line\n", "paragraph"),
        ("\n", "paragraph"),
        ("  \r\n", "paragraph"),
        ("Title", "title"),
        ("| a |", "table"),
        ("Already", "paragraph"),
        ("Capital", "Uncategorized"),
        ("last line without ending", "paragraph"),
    ]
    assert [e["metadata"] for e in parsed] == [e["metadata"] for e in before]
    assert elements == before


def test_invalid_mapping_fails_the_call():
    with pytest.raises(KeyError):
        TXTParser().parse([{"text": "x"}])
    with pytest.raises(pydantic.ValidationError):
        TXTParser().parse([{"text": "x", "metadata": {"source": "a"}}])
