"""The loader router's classification of ".json" files by their keys."""

from __future__ import annotations

import copy
import json
import logging

import pytest

from vorn_tavrine.model import LoaderType
from vorn_tavrine.orv_router import LoaderRouter

L = LoaderType
META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
TRELLAN = {"data": [], "metadata": {"page": 1, "page_size": 10, "total_pages": 0, "total_items": 0,
                                    "source_integrity": []}}
SCRAPE = {"element_metadata": {"source_type": "html"}, "trellan_scrape_result": {"content": [{"a": 1}, {}]}}
SORVIA = {"source": "https://x", "metadata": {}, "fetched_at": "2025", "markdown": None, "json": None, "html": None}
HTML = {"content": "<p>", "element_metadata": {"source_type": "html"}}


def changed(base, path, value):
    doc = copy.deepcopy(base)
    target = doc
    for key in path[:-1]:
        target = target[key]
    if value is KeyError:
        del target[path[-1]]
    else:
        target[path[-1]] = value
    return doc


CASES = [
    # (content, kind)
    ([], L.JSON_ELEMENTS_LOADER),
    ([{"text": "a", "metadata": META}, {"text": "b", "structure": "x", "metadata": META}], L.JSON_ELEMENTS_LOADER),
    ([{}], L.TXT_LOADER),
    ([{"text": "a", "metadata": META}, {"text": "b"}], L.TXT_LOADER),
    ([{"text": "a", "metadata": {**META, "source_type": 3}}], L.TXT_LOADER),
    ([1, 2], L.TXT_LOADER),
    ({}, L.TXT_LOADER), ("text", L.TXT_LOADER), (5, L.TXT_LOADER), (True, L.TXT_LOADER), (None, L.TXT_LOADER),
    (TRELLAN, L.TRELLAN_JSON_LOADER),
    (changed(TRELLAN, ["data"], [1, "x"]), L.TRELLAN_JSON_LOADER),
    (changed(TRELLAN, ["metadata", "source_integrity"], None), L.TXT_LOADER),
    (changed(TRELLAN, ["metadata", "total_items"], KeyError), L.TXT_LOADER),
    (changed(TRELLAN, ["data"], {}), L.TXT_LOADER),
    (SCRAPE, L.TRELLAN_SCRAPE_JSON_LOADER),
    (changed(SCRAPE, ["trellan_scrape_result", "content"], [{"a": 1}, "x"]), L.TXT_LOADER),
    (changed(SCRAPE, ["trellan_scrape_result", "content"], []), L.TXT_LOADER),
    (changed(SCRAPE, ["element_metadata"], None), L.TXT_LOADER),
    (SORVIA, L.SORVIA_JSON_LOADER),
    (changed(SORVIA, ["json"], KeyError), L.TXT_LOADER),
    (changed(SORVIA, ["fetched_at"], 5), L.TXT_LOADER),
    (changed(SORVIA, ["source"], None), L.TXT_LOADER),
    (changed(SORVIA, ["metadata"], []), L.TXT_LOADER),
    ({"documentId": "d", "body": {"content": []}}, L.GOOGLE_DOCS_LOADER),
    ({"documentId": "d", "tabs": [5, {"documentTab": {"body": {"content": [{}]}}}]}, L.GOOGLE_DOCS_LOADER),
    ({"documentId": "d", "tabs": [{"childTabs": [{"documentTab": {"body": {"content": []}}}]}]}, L.TXT_LOADER),
    ({"body": {"content": []}}, L.TXT_LOADER),
    ({"documentId": "d", "body": {"content": {}}}, L.TXT_LOADER),
    # shapes the key tests have no rule for answer false rather than fail
    ({"documentId": "d", "tabs": None}, L.TXT_LOADER),
    ({"documentId": "d", "tabs": "abc"}, L.TXT_LOADER),
    ({"documentId": "d", "tabs": [{"documentTab": None}, {"documentTab": [1]}]}, L.TXT_LOADER),
    (HTML, L.HTML_LOADER),
    (changed(HTML, ["element_metadata", "source_type"], "pdf"), L.TXT_LOADER),
    # the first test that holds decides
    ({**TRELLAN, **{k: v for k, v in SORVIA.items() if k != "metadata"}}, L.TRELLAN_JSON_LOADER),
    ({"documentId": "d", "body": {"content": []}, **HTML}, L.GOOGLE_DOCS_LOADER),
    ({**SCRAPE, "content": "<p>"}, L.TRELLAN_SCRAPE_JSON_LOADER),
]


@pytest.mark.parametrize(("content", "expected"), CASES)
def test_json_kinds(tmp_path, content, expected, caplog):
    path = tmp_path / "file.json"
    path.write_text(json.dumps(content))
    with caplog.at_level(logging.INFO, logger="LoaderRouter"):
        assert LoaderRouter().route(str(path))["loader_type"] == expected
    assert caplog.records == []  # a file that parses gets no line of its own


@pytest.mark.parametrize(
    "content", [b"", b"{", b"\xff\xfe[]", b"\xef\xbb\xbf[]", b"[1, 2", b"[" * 100000 + b"]" * 100000],
)
def test_unparseable_files_are_text(tmp_path, content, caplog):
    path = tmp_path / "bad.json"
    path.write_bytes(content)
    with caplog.at_level(logging.INFO, logger="LoaderRouter"):
        assert LoaderRouter().route(str(path))["loader_type"] == L.TXT_LOADER
    (record,) = caplog.records
    assert record.levelno == logging.INFO
    assert record.getMessage().startswith(f"Failed to load JSON file: {path} with error: ")


def test_file_over_the_size_limit_is_text(tmp_path, monkeypatch, caplog):
    import vorn_tavrine.loader.loader_utils as utils

    path = tmp_path / "big.json"
    path.write_text(json.dumps([{"text": "x" * 500, "metadata": META}]))
    monkeypatch.setattr(utils, "MAX_JSON_FILE_SIZE", 100)
    with caplog.at_level(logging.INFO, logger="LoaderRouter"):
        assert LoaderRouter().route(str(path))["loader_type"] == L.TXT_LOADER
    assert "MAX_JSON_FILE_SIZE" in caplog.records[0].getMessage()


def test_long_integers_do_not_hide_the_kind(tmp_path):
    path = tmp_path / "trellan.json"
    path.write_text(json.dumps(TRELLAN).replace('"data": []', '"data": [{"n": %s}]' % ("9" * 5000)))
    assert LoaderRouter().route(str(path))["loader_type"] == L.TRELLAN_JSON_LOADER


def test_key_tests_directly():
    router = LoaderRouter()
    assert router._is_trellan_json(TRELLAN) and not router._is_trellan_json(SORVIA)
    assert router._is_trellan_scrape_json(SCRAPE) and not router._is_trellan_scrape_json({})
    assert router._is_sorvia_json(SORVIA) and not router._is_sorvia_json(TRELLAN)
    assert router._is_google_docs_json({"documentId": 1, "body": {"content": []}})
    assert router._is_json_elements([]) and not router._is_json_elements([None])
