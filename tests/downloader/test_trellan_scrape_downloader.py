from __future__ import annotations

import json
import logging
import uuid
from pathlib import Path
from urllib.parse import urlsplit

import pytest
import requests

from file_server import Route
from vorn_tavrine.downloader import TrellanScrapeDownloader

ANSWER = {"content": [{"title": "Ünïcode", "body": "text"}], "status": "ok"}
FAST = {"max_retries": 2, "base_delay": 0, "max_delay": 0, "jitter": False, "timeout": 2}


def apis(server, **route):
    route.setdefault("body", json.dumps(ANSWER).encode())
    route.setdefault("content_type", "application/json")
    prefix = f"/{uuid.uuid4().hex}"
    scrape = server.add(prefix + "/api/v1/scrape", Route(**route))
    general = server.add(prefix + "/api/v1/general-scrape", Route(**route))
    return scrape, general, server.routes[urlsplit(scrape).path], server.routes[urlsplit(general).path]


def body_of(route, n=0):
    return route.requests[n]


@pytest.mark.parametrize(
    ("options", "api", "body"),
    [
        ({"use_general_scraper": False, "schema": None}, "scrape", {"url": "https://p.example/a"}),
        ({"use_general_scraper": True}, "general", {"url": "https://p.example/a"}),
        ({"use_general_scraper": True, "cache": False, "prompt": "p", "schema": ["title", "content", "title"],
          "response_type": "article"}, "general",
         {"url": "https://p.example/a", "response_type": "article", "schema": {"title": "string", "content": "string"},
          "prompt": "p", "cache": False}),
        ({"use_general_scraper": True, "schema": []}, "general", {"url": "https://p.example/a", "schema": {}}),
        ({"use_general_scraper": True, "schema": {"x": "int"}}, "general",
         {"url": "https://p.example/a", "schema": {"x": "int"}}),
    ],
)
def test_scrape_bodies_and_file(file_server, tmp_path, monkeypatch, options, api, body):
    scrape, general, scrape_route, general_route = apis(file_server, require={"x-api-key": "K"})
    downloader = TrellanScrapeDownloader(scrape, general, FAST, api_key="K")
    sent = []
    original = downloader.session.post
    monkeypatch.setattr(downloader.session, "post",
                        lambda url, **kw: sent.append((url, list(kw["json"].items()))) or original(url, **kw))
    (saved,) = downloader.download("https://p.example/a", str(tmp_path / "o"), **options)
    assert sent == [(scrape if api == "scrape" else general, list(body.items()))]
    assert len((scrape_route if api == "scrape" else general_route).requests) == 1
    name = Path(saved).name
    assert name.startswith("trellan_scrape_") and uuid.UUID(name[15:-5])
    text = Path(saved).read_text("utf-8")
    document = json.loads(text)
    assert list(document) == ["element_metadata", "trellan_scrape_result"]
    assert list(document["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert document["element_metadata"]["source"] == "https://p.example/a"
    assert document["element_metadata"]["source_type"] == "html"
    assert document["trellan_scrape_result"] == ANSWER
    assert "\\u00dc" in text and not text.endswith("\n")


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({}, "use_general_scraper is required and must be a bool"),
        ({"use_general_scraper": 1}, "use_general_scraper is required and must be a bool"),
        ({"use_general_scraper": None}, "use_general_scraper is required and must be a bool"),
        ({"use_general_scraper": False, "cache": False}, "General scrape parameters"),
    ],
)
def test_option_errors_before_any_request(tmp_path, options, message):
    downloader = TrellanScrapeDownloader("http://127.0.0.1:9/s", "http://127.0.0.1:9/g", FAST)
    with pytest.raises(ValueError, match=message):
        downloader.download("https://p.example/a", str(tmp_path / "o"), **options)
    assert not (tmp_path / "o").exists()


@pytest.mark.parametrize(
    ("route", "error", "calls"),
    [
        ({"statuses": [429]}, None, 2),
        ({"statuses": [401]}, requests.HTTPError, 1),
        ({"statuses": [502] * 3}, requests.HTTPError, 3),
        ({"body": b"<html>"}, requests.JSONDecodeError, 1),
        ({"body": b'{"status": "empty"}'}, None, 1),
    ],
)
def test_retry_policy(file_server, tmp_path, route, error, calls):
    scrape, general, scrape_route, _ = apis(file_server, **route)
    downloader = TrellanScrapeDownloader(scrape, general, FAST)
    out = tmp_path / "o"
    if error:
        with pytest.raises(error):
            downloader.download("https://p.example/a", str(out), use_general_scraper=False)
        assert not out.exists()
    else:
        assert Path(downloader.download("https://p.example/a", str(out), use_general_scraper=False)[0]).exists()
    assert len(scrape_route.requests) == calls


def test_read_timeout_is_not_retried_connect_failure_is(file_server, tmp_path):
    scrape, general, scrape_route, _ = apis(file_server, stall=0.5)
    downloader = TrellanScrapeDownloader(scrape, general, dict(FAST, timeout=0.1))
    with pytest.raises(requests.exceptions.ReadTimeout):
        downloader.download("https://p.example/a", str(tmp_path), use_general_scraper=False)
    assert len(scrape_route.requests) == 1
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    closed = TrellanScrapeDownloader(f"http://127.0.0.1:{port}/s", "x", FAST)
    calls = []
    closed._retry_executor.before_sleep = lambda state, inner=closed._retry_executor.before_sleep: (
        calls.append(1), inner(state))
    with pytest.raises(requests.ConnectionError):
        closed.download("https://p.example/a", str(tmp_path), use_general_scraper=False)
    assert len(calls) == 2


def test_fields_to_schema():
    assert TrellanScrapeDownloader._fields_to_schema(["b", "a", "b"]) == {"b": "string", "a": "string"}
    assert list(TrellanScrapeDownloader._fields_to_schema(["b", "a", "b"])) == ["b", "a"]
    assert TrellanScrapeDownloader._fields_to_schema([]) == {}


def test_log_lines_leave_out_credentials_of_the_page_and_the_endpoint(file_server, tmp_path, caplog):
    scrape, general, _, _ = apis(file_server)
    endpoint = general.replace("http://", "http://svc:PASSW0RD@") + "?key=SECRET"
    page = "https://reader:PASSW0RD@p.example/a?token=SECRET"
    downloader = TrellanScrapeDownloader(scrape, endpoint, FAST)
    with caplog.at_level(logging.DEBUG):
        downloader.download(page, str(tmp_path), use_general_scraper=True)
    ours = [r.getMessage() for r in caplog.records if r.name.startswith("vorn_tavrine")]
    assert any(line.startswith("Successfully scraped URL from Trellan API: https://p.example/a?...") for line in ours)
    assert not [line for line in ours if "SECRET" in line or "PASSW0RD" in line]
