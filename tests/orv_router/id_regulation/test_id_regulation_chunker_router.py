"""Regulation chunker router: the first element's `regulation_id`."""

from __future__ import annotations

import json
import logging
import sys

import pytest

from vorn_tavrine.model.chunker_type import CHUNKER_TYPE_KEY, ChunkerType
from vorn_tavrine.orv_router import BaseORVRouter
from vorn_tavrine.orv_router.id_regulation import IDRegulationChunkerRouter

C = ChunkerType


def element(**extra):
    return {"text": "t", "metadata": {"source": "a", "source_type": "pdf", "loaded_datetime": "d", **extra}}


def route(source, caplog):
    caplog.clear()
    with caplog.at_level(logging.DEBUG, logger="IDRegulationChunkerRouter"):
        result = IDRegulationChunkerRouter().route(source, 1, option=2)
    assert list(result) == [CHUNKER_TYPE_KEY]
    return result[CHUNKER_TYPE_KEY], caplog.records


def test_contract():
    import vorn_tavrine.orv_router as package
    import vorn_tavrine.orv_router.id_regulation as sub

    router = IDRegulationChunkerRouter()
    assert isinstance(router, BaseORVRouter) and list(vars(router)) == ["logger"]
    assert sub.__all__ == ["IDRegulationChunkerRouter"]
    assert "IDRegulationChunkerRouter" not in package.__all__


@pytest.mark.parametrize(
    ("elements", "expected"),
    [
        ([element(regulation_id="uu-1-2020")], C.ID_REGULATION_CHUNKER),
        ([element(regulation_id=" ")], C.ID_REGULATION_CHUNKER),
        ([element(regulation_id=7)], C.ID_REGULATION_CHUNKER),
        ([element(), element(regulation_id="x")], C.UNCATEGORIZED),
        ([element(regulation_id=None), element(regulation_id="x")], C.UNCATEGORIZED),
        ([element(regulation_id="")], C.UNCATEGORIZED),
        ([element(regulation_id=0)], C.UNCATEGORIZED),
        ([element(regulation_id=False)], C.UNCATEGORIZED),
        ([element(regulation_id=[])], C.UNCATEGORIZED),
        ([element(regulation_id={})], C.UNCATEGORIZED),
        ([], C.UNCATEGORIZED),
        ({}, C.UNCATEGORIZED),
    ],
)
def test_silent_answers(elements, expected, caplog):
    kind, records = route(elements, caplog)
    assert kind == expected and records == []


@pytest.mark.parametrize(
    "source", [[element(regulation_id="x"), {"metadata": {}}], [1], 5, None, "missing.json", '[{"text": "t"}]'],
)
def test_failures_warn_with_the_traceback(source, caplog):
    kind, records = route(source, caplog)
    (record,) = records
    assert kind == C.UNCATEGORIZED and record.levelno == logging.WARNING
    assert record.getMessage().startswith("Failed to load or parse: ")
    assert record.exc_info and isinstance(record.exc_info[1], Exception)
    assert "Error" in logging.Formatter().format(record).splitlines()[-1]


@pytest.mark.parametrize(("content", "expected", "warned"),
                         [("[]", C.UNCATEGORIZED, False), ("{}", C.UNCATEGORIZED, False), ('""', C.UNCATEGORIZED, False),
                          ('{"a": 1}', C.UNCATEGORIZED, True), ('"x"', C.UNCATEGORIZED, True),
                          ("5", C.UNCATEGORIZED, True), ("true", C.UNCATEGORIZED, True),
                          ("null", C.UNCATEGORIZED, True), ("[{", C.UNCATEGORIZED, True),
                          (json.dumps([element(regulation_id="pp-3")]), C.ID_REGULATION_CHUNKER, False)])
def test_element_list_files(tmp_path, content, expected, warned, caplog):
    path = tmp_path / "parsed.json"
    path.write_text(content)
    kind, records = route(str(path), caplog)
    assert kind == expected and bool(records) == warned
