"""Trellan scrape-file loader."""

from __future__ import annotations

import logging

import pytest
from pydantic import ValidationError

from vorn_tavrine.loader.json import TrellanScrapeJSONLoader
from vorn_tavrine.loader.json.trellan_scrape_json_loader import TRELLAN_SCRAPE_RESULT_KEY

PAGE = {"source": "https://shop.example/p/1", "source_type": "html", "loaded_datetime": "2024-05-06 07:08:09"}


def scrape(content, element_metadata=PAGE):
    return {"element_metadata": element_metadata, TRELLAN_SCRAPE_RESULT_KEY: {"content": content, "status": "ok"}}


def test_page_metadata_is_reused(write_json, caplog):
    path = write_json(scrape([{"name": "Lamp", "price": 12}, {"price": 3, "stock": True}],
                             {**PAGE, "crawl": "c1"}))
    with caplog.at_level(logging.INFO):
        out = TrellanScrapeJSONLoader().load(path, original_source="https://other.example")
    assert TRELLAN_SCRAPE_RESULT_KEY == "trellan_scrape_result"
    assert [e["text"] for e in out] == ["name: Lamp\nprice: 12\nstock: ", "name: \nprice: 3\nstock: True"]
    for e in out:
        assert e["structure"] == "table"
        assert list(e["metadata"]) == ["source", "source_type", "loaded_datetime", "crawl", "raw_table"]
        assert {k: e["metadata"][k] for k in PAGE} == PAGE
    assert out[1]["metadata"]["raw_table"] == [["name", "price", "stock"], ["", "3", "True"]]
    assert [r.getMessage() for r in caplog.records] == [f"Loading Trellan Scrape JSON from source: {path}",
                                                        f"Loaded 2 elements from source: {path}"]


@pytest.mark.parametrize(
    ("doc", "message"),
    [
        ({}, "element_metadata must be a dict"),
        ({"element_metadata": None, TRELLAN_SCRAPE_RESULT_KEY: {"content": [{}]}}, "element_metadata must be a dict"),
        ({"element_metadata": PAGE}, "trellan_scrape_result must be a dict"),
        ({"element_metadata": PAGE, TRELLAN_SCRAPE_RESULT_KEY: []}, "trellan_scrape_result must be a dict"),
        ({"element_metadata": PAGE, TRELLAN_SCRAPE_RESULT_KEY: {}}, "content must be a non-empty list"),
        (scrape(None), "content must be a non-empty list"),
        (scrape({"a": 1}), "content must be a non-empty list"),
        (scrape([]), "content must be a non-empty list"),
        (scrape([{"a": 1}, "x", {"b": 2}]), "every content item must be a dict"),
    ],
)
def test_layout_errors(write_json, doc, message):
    with pytest.raises(ValueError, match=f"^Invalid Trellan Scrape JSON: {message}$"):
        TrellanScrapeJSONLoader().load(write_json(doc))


def test_metadata_errors(write_json):
    with pytest.raises(ValidationError):
        TrellanScrapeJSONLoader().load(write_json(scrape([{"a": 1}], {})))
    with pytest.raises(TypeError, match="raw_table"):
        TrellanScrapeJSONLoader().load(write_json(scrape([{"a": 1}], {**PAGE, "raw_table": []})))


@pytest.mark.parametrize(
    ("schema", "texts", "header"),
    [([], ["", ""], []), (["a", "a"], ["a: 1\na: 1", "a: \na: "], ["a", "a"]), (None, ["a: 1\nb: ", "a: \nb: 2"],
                                                                               ["a", "b"])],
)
def test_schema(write_json, schema, texts, header):
    out = TrellanScrapeJSONLoader().load(write_json(scrape([{"a": 1}, {"b": 2}])), schema=schema)
    assert [e["text"] for e in out] == texts
    assert out[0]["metadata"]["raw_table"][0] == header


@pytest.mark.parametrize("schema", ["ab", ["a", 1]])
def test_schema_not_a_list_of_strings(write_json, schema):
    with pytest.raises(ValueError, match="^Invalid schema"):
        TrellanScrapeJSONLoader().load(write_json(scrape([{"a": 1}])), schema=schema)


def test_top_level_not_an_object(write_json):
    with pytest.raises(AttributeError):
        TrellanScrapeJSONLoader().load(write_json([1]))
