"""A host downloads from the Trellan and Sorvia services (loopback stand-ins), routes each saved
file, loads it with the loader the router names and asks the parser router about the result."""

from __future__ import annotations

import json
import uuid

from vorn_tavrine.downloader import SorviaDownloader, TrellanDownloader, TrellanScrapeDownloader
from vorn_tavrine.loader.json import SorviaJSONLoader, TrellanJSONLoader, TrellanScrapeJSONLoader
from vorn_tavrine.model import LoaderType
from vorn_tavrine.model.parser_type import ParserType
from vorn_tavrine.orv_router import LoaderRouter, ParserRouter

FAST = {"max_retries": 1, "base_delay": 0, "max_delay": 0, "jitter": False, "timeout": 2}
LOADERS = {LoaderType.TRELLAN_JSON_LOADER: TrellanJSONLoader, LoaderType.TRELLAN_SCRAPE_JSON_LOADER:
           TrellanScrapeJSONLoader, LoaderType.SORVIA_JSON_LOADER: SorviaJSONLoader}


def load_routed(path):
    kind = LoaderRouter().route(path)["loader_type"]
    elements = LOADERS[kind]().load(path)
    return kind, elements, ParserRouter().route(elements)["parser_type"]


def test_trellan_data_file(file_server, tmp_path):
    from file_server import Route

    payload = {"data": [{"title": "Café ☕", "price": 12.5, "source_url": "https://a.example/1"},
                        {"title": "Lamp", "tags": ["x", "é"]}],
               "metadata": {"page": 1, "page_size": 2, "total_pages": 1, "total_items": 2, "source_integrity": []}}
    url = file_server.add(f"/{uuid.uuid4().hex}/api/v1/data",
                          Route(body=json.dumps(payload).encode(), content_type="application/json"))
    (saved,) = TrellanDownloader(url, FAST).download("a.example", str(tmp_path), start_date="s", end_date="e")
    kind, elements, parser = load_routed(saved)
    assert kind == LoaderType.TRELLAN_JSON_LOADER and parser == ParserType.UNCATEGORIZED
    assert [e["text"] for e in elements] == [
        "title: Café ☕\nprice: 12.5\nsource_url: https://a.example/1\ntags: ",
        'title: Lamp\nprice: \nsource_url: \ntags: ["x", "é"]']
    assert [e["metadata"]["source_url"] for e in elements] == ["https://a.example/1", None]


def test_trellan_scrape_file(file_server, tmp_path):
    from file_server import Route

    answer = {"content": [{"title": "Ünïcode", "body": "text"}, {"title": "Two"}], "status": "ok"}
    prefix = f"/{uuid.uuid4().hex}"
    scrape = file_server.add(prefix + "/api/v1/scrape", Route(body=json.dumps(answer).encode(),
                                                              content_type="application/json"))
    general = file_server.add(prefix + "/api/v1/general-scrape", Route(body=b"{}", content_type="application/json"))
    (saved,) = TrellanScrapeDownloader(scrape, general, FAST).download("https://p.example/a", str(tmp_path),
                                                                     use_general_scraper=False)
    kind, elements, parser = load_routed(saved)
    assert kind == LoaderType.TRELLAN_SCRAPE_JSON_LOADER
    assert [e["text"] for e in elements] == ["title: Ünïcode\nbody: text", "title: Two\nbody: "]
    assert {e["metadata"]["source"] for e in elements} == {"https://p.example/a"}
    # the scrape keeps the page's own source type, so its elements go to the HTML parsers
    assert parser == ParserType.HTML_PARSER


def test_sorvia_page_file(file_server, tmp_path):
    from file_server import Route

    prefix = f"/{uuid.uuid4().hex}"
    file_server.add(prefix + "/v1/auth/token", Route(body=b'{"session_token": "s"}', content_type="application/json"))
    record = {"source": "https://p.example/x", "metadata": {}, "fetched_at": "2026-01-02T03:04:05Z",
              "markdown": "# Café", "json": {"title": "Lamp", "price": 12}, "html": None}
    file_server.add(prefix + "/v1/web/page", Route(body=json.dumps(record).encode(), content_type="application/json"))
    (saved,) = SorviaDownloader(file_server.base + prefix, "token", FAST).download("https://p.example/x",
                                                                                   str(tmp_path))
    kind, elements, parser = load_routed(saved)
    assert kind == LoaderType.SORVIA_JSON_LOADER and parser == ParserType.UNCATEGORIZED
    assert [(e["structure"], e["text"]) for e in elements] == [("table", "title: Lamp\nprice: 12"),
                                                               ("uncategorized", "# Café")]
    assert {e["metadata"]["loaded_datetime"] for e in elements} == {"2026-01-02 03:04:05"}
