"""Parser router: the first element's source type through the router's table."""

from __future__ import annotations

import json
import logging

import pytest

from vorn_tavrine.model.parser_type import PARSER_TYPE_KEY, ParserType
from vorn_tavrine.orv_router import BaseORVRouter, ParserRouter

P = ParserType


def element(source_type="pdf", **extra):
    return {"text": "t", "structure": "paragraph",
            "metadata": {"source": "a", "source_type": source_type, "loaded_datetime": "d", **extra}}


def route(source, caplog):
    caplog.clear()
    with caplog.at_level(logging.DEBUG, logger="ParserRouter"):
        result = ParserRouter().route(source, "extra", option=1)
    assert list(result) == [PARSER_TYPE_KEY]
    return result[PARSER_TYPE_KEY], [(r.levelname, r.getMessage()) for r in caplog.records]


def test_contract():
    router = ParserRouter()
    assert isinstance(router, BaseORVRouter)
    assert list(vars(router)) == ["logger", "source_type_to_parser_type"]
    table = router.source_type_to_parser_type
    assert list(table.items()) == [
        ("pdf", P.PDF_PARSER), ("docx", P.DOCX_PARSER), ("pptx", P.PPTX_PARSER), ("xlsx", P.XLSX_PARSER),
        ("html", P.HTML_PARSER), ("csv", P.CSV_PARSER), ("txt", P.TXT_PARSER), ("audio", P.AUDIO_PARSER),
        ("video", P.VIDEO_PARSER), ("image", P.IMAGE_PARSER), ("google_docs", P.GOOGLE_DOCS_PARSER)]
    assert ParserRouter().source_type_to_parser_type is not table


@pytest.mark.parametrize(
    ("elements", "expected", "line"),
    [
        ([element("pdf"), element("docx")], P.PDF_PARSER, ("DEBUG", "Routed source_type 'pdf' to parser_type 'pdf_parser'")),
        ([element("google_docs")], P.GOOGLE_DOCS_PARSER, None),
        ([element("trellan")], P.UNCATEGORIZED, ("DEBUG", "Routed source_type 'trellan' to parser_type 'uncategorized'")),
        ([element("sorvia")], P.UNCATEGORIZED, None),
        ([element("PDF")], P.UNCATEGORIZED, None),
        ([], P.UNCATEGORIZED, ("WARNING", "Loaded elements is empty.")),
        ({}, P.UNCATEGORIZED, ("WARNING", "Loaded elements is empty.")),
    ],
)
def test_element_lists(elements, expected, line, caplog):
    kind, lines = route(elements, caplog)
    assert kind == expected
    assert len(lines) == 1
    if line:
        assert lines == [line]


@pytest.mark.parametrize(
    "elements",
    [[element("pdf"), element("pdf"), {"text": "x"}], [{"text": "t", "metadata": {"source": "a", "loaded_datetime": "d"}}],
     [1], 5, None, {"a": 1}],
)
def test_malformed_elements(elements, caplog):
    kind, lines = route(elements, caplog)
    assert kind == P.UNCATEGORIZED
    (level, message), = lines
    assert level == "WARNING" and message.startswith("Invalid loaded elements structure: ")


def test_element_list_files(tmp_path, caplog):
    good = tmp_path / "e.json"
    good.write_text(json.dumps([element("html")]))
    assert route(str(good), caplog)[0] == P.HTML_PARSER
    for content, message in [("[]", "Loaded elements is empty."), ("{}", "Loaded elements is empty."),
                             ('""', "Loaded elements is empty."), ('{"a": 1}', "Invalid loaded elements structure: "),
                             ("5", "Invalid loaded elements structure: "), ("null", "Invalid loaded elements structure: ")]:
        good.write_text(content)
        kind, [(level, line)] = route(str(good), caplog)
        assert kind == P.UNCATEGORIZED and level == "WARNING" and line.startswith(message), (content, line)


@pytest.mark.parametrize("source", ["missing.json", '[{"text": "t"}]', "/"])
def test_unreadable_sources(source, caplog):
    kind, [(level, line)] = route(source, caplog)
    assert kind == P.UNCATEGORIZED and level == "WARNING"
    assert line.startswith(f"Failed to load json from '{source}': ")


def test_bad_bytes_and_special_files(tmp_path, caplog):
    import os

    bad = tmp_path / "bad.json"
    bad.write_bytes(b"[\xff]")
    os.mkfifo(tmp_path / "pipe.json")
    for path in (bad, tmp_path / "pipe.json"):
        kind, [(level, line)] = route(str(path), caplog)
        assert kind == P.UNCATEGORIZED and line.startswith("Failed to load json from")


def test_table_belongs_to_the_instance(caplog):
    router = ParserRouter()
    router.source_type_to_parser_type["trellan"] = P.TXT_PARSER
    assert router.route([element("trellan")]) == {PARSER_TYPE_KEY: P.TXT_PARSER}
    assert ParserRouter().route([element("trellan")]) == {PARSER_TYPE_KEY: P.UNCATEGORIZED}
