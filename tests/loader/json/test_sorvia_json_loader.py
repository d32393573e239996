"""Sorvia page-file loader and the JSON loader package."""

from __future__ import annotations

import logging
import re
import sys

import pytest
from pydantic import ValidationError

import vorn_tavrine.loader.json as package
from vorn_tavrine.loader import BaseLoader
from vorn_tavrine.loader.exception import UnsupportedFileExtensionError
from vorn_tavrine.loader.json import SorviaJSONLoader


def page(**fields):
    base = {"source": "https://site.example/a", "metadata": {"title": "A"}, "fetched_at": "2025-03-04T05:06:07Z",
            "markdown": "# A\n\ntext", "json": {"title": "Lamp", "price": 12, "note": None}, "html": "<p>"}
    base.update(fields)
    return base


def test_package_exports():
    assert package.__all__ == ["JSONElementsLoader", "TrellanJSONLoader", "TrellanScrapeJSONLoader",
                               "SorviaJSONLoader"]
    assert not hasattr(package, "JSON")
    for name in ("json_elements_loader", "trellan_json_loader", "trellan_scrape_json_loader", "sorvia_json_loader"):
        assert f"vorn_tavrine.loader.json.{name}" in sys.modules


def test_contract():
    loader = SorviaJSONLoader()
    assert isinstance(loader, BaseLoader)
    assert list(vars(loader)) == ["include_json", "include_markdown", "logger"]
    assert loader.include_json is True and loader.include_markdown is True
    assert loader.logger.name == "SorviaJSONLoader"


def test_table_then_text(write_json, caplog):
    path = write_json(page())
    with caplog.at_level(logging.INFO):
        table, text = SorviaJSONLoader().load(path, original_source="ignored")
    base = {"source": "https://site.example/a", "source_type": "sorvia", "loaded_datetime": "2025-03-04 05:06:07"}
    assert table == {"text": "title: Lamp\nprice: 12\nnote: ", "structure": "table",
                     "metadata": {**base, "raw_table": [["title", "price", "note"], ["Lamp", "12", ""]]}}
    assert text == {"text": "# A\n\ntext", "structure": "uncategorized", "metadata": base}
    assert [r.getMessage() for r in caplog.records] == [f"Loading Sorvia JSON from source: {path}",
                                                        f"Loaded 2 element(s) from source: {path}"]


@pytest.mark.parametrize(
    ("fetched_at", "loaded"),
    [("2025-03-04T05:06:07.250+07:00", "2025-03-04 05:06:07"), ("2025-03-04T05:06:07Z", "2025-03-04 05:06:07"),
     ("2025-03-04", "2025-03-04 00:00:00"), ("2025-03-04 23:59", "2025-03-04 23:59:00")],
)
def test_fetched_at(write_json, fetched_at, loaded):
    out = SorviaJSONLoader().load(write_json(page(fetched_at=fetched_at)))
    assert {e["metadata"]["loaded_datetime"] for e in out} == {loaded}


@pytest.mark.parametrize("fields", [{"fetched_at": None}, {}])
def test_no_fetched_at_keeps_the_time_of_loading(write_json, fields):
    doc = page(**fields)
    if not fields:
        del doc["fetched_at"]
    out = SorviaJSONLoader().load(write_json(doc))
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", out[0]["metadata"]["loaded_datetime"])


@pytest.mark.parametrize(("fetched_at", "error"), [("", ValueError), ("soon", ValueError), (5, TypeError)])
def test_bad_fetched_at_fails_even_with_both_switches_off(write_json, fetched_at, error):
    with pytest.raises(error):
        SorviaJSONLoader(include_json=False, include_markdown=False).load(write_json(page(fetched_at=fetched_at)))


@pytest.mark.parametrize("source", [None, ""])
def test_page_without_source_takes_the_file_name(write_json, source):
    out = SorviaJSONLoader().load(write_json(page(source=source), name="page.json"))
    assert {e["metadata"]["source"] for e in out} == {"page.json"}


@pytest.mark.parametrize(
    ("fields", "switches", "structures"),
    [({"json": None}, {}, ["uncategorized"]), ({"json": {}}, {}, ["uncategorized"]),
     ({"markdown": ""}, {}, ["table"]), ({"markdown": None, "json": None}, {}, []),
     ({}, {"include_json": False}, ["uncategorized"]), ({}, {"include_markdown": False}, ["table"]),
     ({}, {"include_json": False, "include_markdown": False}, [])],
)
def test_switches_and_empty_fields(write_json, fields, switches, structures, caplog):
    path = write_json(page(**fields))
    with caplog.at_level(logging.INFO):
        out = SorviaJSONLoader(**switches).load(path)
    assert [e["structure"] for e in out] == structures
    assert caplog.records[-1].getMessage() == f"Loaded {len(structures)} element(s) from source: {path}"


@pytest.mark.parametrize(
    ("content", "error"),
    [(b"[1]", AttributeError), (b"{", ValueError),
     (b'{"json": [1], "fetched_at": null}', AttributeError), (b'{"markdown": 5}', ValidationError)],
)
def test_bad_pages(write_json, content, error):
    with pytest.raises(error):
        SorviaJSONLoader().load(write_json(content))


def test_extension(tmp_path):
    with pytest.raises(UnsupportedFileExtensionError, match="'Sorvia JSON Loader'"):
        SorviaJSONLoader().load(str(tmp_path / "page.html"))


def test_table_step_is_used(write_json):
    class Mine(SorviaJSONLoader):
        def _build_table_element(self, json_data, base_metadata_dict):
            element = super()._build_table_element(json_data, base_metadata_dict)
            element.text = element.text.upper()
            return element

    assert Mine(include_markdown=False).load(write_json(page()))[0]["text"] == "TITLE: LAMP\nPRICE: 12\nNOTE: "
