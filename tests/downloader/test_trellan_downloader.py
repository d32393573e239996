from __future__ import annotations

import json
import logging
import uuid
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

import pytest
import requests

from capped import assert_survives, run_capped
from file_server import Route
from vorn_tavrine.downloader import TrellanDownloader
from vorn_tavrine.downloader.trellan_downloader import _SANITIZE_PATTERN

PAYLOAD = {
    "data": [{"title": "Café ☕ 𝄞", "source_url": "https://a.example/1"}, {"empty": {}, "list": []}],
    "metadata": {"page": 1, "page_size": 2, "total_pages": 1, "total_items": 2, "source_integrity": []},
}
FAST = {"max_retries": 3, "base_delay": 0, "max_delay": 0, "jitter": False, "timeout": 2}


def endpoint(server, **route):
    route.setdefault("body", json.dumps(PAYLOAD).encode())
    route.setdefault("content_type", "application/json")
    return server.add(f"/{uuid.uuid4().hex}/api/v1/data", Route(**route)), server.routes


def test_fetch_and_save(file_server, tmp_path, caplog):
    url, routes = endpoint(file_server, require={"x-api-key": "K3Y"})
    route = routes[urlsplit(url).path]
    downloader = TrellanDownloader(url, FAST, api_key="K3Y")
    with caplog.at_level(logging.INFO):
        (saved,) = downloader.download("News.Example.com, Blog.ORG", str(tmp_path / "out"), start_date="2026-01-01T00:00:00Z",
                                       end_date="2026-01-02T00:00:00Z", page=0, queries="", schema=None, other=1)
    name = Path(saved).name
    assert name.startswith("trellan_news_example_com_blog_org_") and name.endswith(".json")
    uuid.UUID(name[len("trellan_news_example_com_blog_org_"):-5])
    text = Path(saved).read_text("utf-8")
    assert text == json.dumps(PAYLOAD, indent=2) and "\\u00e9" in text and "\\ud834\\udd1e" in text
    assert not text.endswith("\n")
    query = parse_qsl(urlsplit(route.requests[0][":path"]).query, keep_blank_values=True)
    assert query == [("start_date", "2026-01-01T00:00:00Z"), ("end_date", "2026-01-02T00:00:00Z"),
                     ("domains", "News.Example.com, Blog.ORG"), ("queries", ""), ("page", "0")]
    assert "K3Y" not in caplog.text


@pytest.mark.parametrize("key", [None, ""])
def test_key_sent_only_when_not_empty(file_server, tmp_path, key):
    url, routes = endpoint(file_server)
    TrellanDownloader(url, FAST, api_key=key).download("a.com", str(tmp_path), start_date="s", end_date="e")
    assert "x-api-key" not in routes[urlsplit(url).path].requests[0]
    assert TrellanDownloader(url, FAST, api_key=key)._build_request_headers() == {}


@pytest.mark.parametrize("missing", ["start_date", "end_date"])
def test_missing_dates_fail_before_any_request(tmp_path, missing):
    options = {"start_date": "s", "end_date": "e"}
    del options[missing]
    with pytest.raises(KeyError, match=missing):
        TrellanDownloader("http://127.0.0.1:9/api/v1/data", FAST).download("a.com", str(tmp_path / "o"), **options)
    assert not (tmp_path / "o").exists()


@pytest.mark.parametrize(
    ("route", "error", "calls"),
    [
        ({"statuses": [503, 500]}, None, 3),
        ({"statuses": [503] * 4}, requests.HTTPError, 4),
        ({"require": {"x-api-key": "other"}}, requests.HTTPError, 1),
        ({"body": b"not json"}, requests.JSONDecodeError, 1),
        ({"breaks": [0] * 4}, requests.exceptions.ChunkedEncodingError, 4),
    ],
)
def test_retry_policy_and_nothing_on_disk(file_server, tmp_path, route, error, calls):
    url, routes = endpoint(file_server, **route)
    downloader = TrellanDownloader(url, FAST, api_key="K3Y")
    out = tmp_path / "never"
    if error is None:
        assert downloader.download("a.com", str(out), start_date="s", end_date="e")
    else:
        with pytest.raises(error) as info:
            downloader.download("a.com", str(out), start_date="SECRET-QUERY", end_date="e")
        assert not out.exists() and "SECRET-QUERY" not in str(info.value)
    assert len(routes[urlsplit(url).path].requests) == calls


def test_long_source_name_stays_within_the_limit(file_server, tmp_path):
    url, _ = endpoint(file_server)
    source = ",".join(f"site{n}.example.com" for n in range(40))
    (saved,) = TrellanDownloader(url, FAST).download(source, str(tmp_path), start_date="s", end_date="e")
    name = Path(saved).name
    assert len(name.encode()) == 255 and name.startswith("trellan_site0_example_com_site1_")
    other = source.replace("site39", "site40")
    (second,) = TrellanDownloader(url, FAST).download(other, str(tmp_path), start_date="s", end_date="e")
    assert Path(second).name[:-42] != name[:-42]
    assert _SANITIZE_PATTERN.pattern == "[^a-z0-9]+"


def test_failed_write_removes_the_file(file_server, tmp_path):
    url, _ = endpoint(file_server)
    downloader = TrellanDownloader(url, FAST)
    downloader._fetch_data = lambda params: {"bad": object()}
    with pytest.raises(TypeError):
        downloader.download("a.com", str(tmp_path), start_date="s", end_date="e")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("endpoint_url", [
    "http://svc:PASSW0RD@127.0.0.1:1/api/v1/data?key=SECRET",
    "svc:PASSW0RD@127.0.0.1:1/api/v1/data?key=SECRET",
])
def test_endpoint_credentials_never_shown(tmp_path, caplog, shown_of_error, endpoint_url):
    downloader = TrellanDownloader(endpoint_url, {**FAST, "max_retries": 1})
    with caplog.at_level(logging.DEBUG), pytest.raises(requests.RequestException) as info:
        downloader.download("a.com", str(tmp_path / "o"), start_date="s", end_date="e")
    text = shown_of_error(info.value)
    assert "SECRET" not in text and "PASSW0RD" not in text and "svc" not in text
    assert "127.0.0.1:1/api/v1/data?..." in str(info.value)
    ours = [r.getMessage() for r in caplog.records if r.name.startswith("vorn_tavrine")]
    assert not [line for line in ours if "SECRET" in line or "PASSW0RD" in line]


@pytest.mark.parametrize("kind", ["data", "scrape"])
def test_a_request_in_a_daemon_thread_lets_the_host_exit(file_server, kind):
    url, _ = endpoint(file_server, body=b'{"data": []}' + b" " * 400, drip=0.05)
    if kind == "data":
        build, call = f"TrellanDownloader({url!r}, {{'timeout': 5.0}})", "'a.com', out, start_date='s', end_date='e'"
    else:
        build = f"TrellanScrapeDownloader({url!r}, {url!r}, {{'timeout': 5.0}})"
        call = "'https://p.example/a', out, use_general_scraper=False"
    result = run_capped(f"""
        import tempfile, threading, time
        from vorn_tavrine.downloader import TrellanDownloader, TrellanScrapeDownloader
        downloader = {build}
        out = tempfile.mkdtemp()
        threading.Thread(target=lambda: downloader.download({call}), daemon=True).start()
        time.sleep(0.5)
        print("exiting")
    """, timeout=30)
    assert_survives(result)
    assert result.returncode == 0 and result.stdout == "exiting\n"
