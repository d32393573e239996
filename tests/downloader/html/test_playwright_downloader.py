"""PlaywrightDownloader rendering real pages in Debian's Chromium: script-built
pages, retries on a fresh page, status errors, selector waits, the URL check
and the clean-up of files and browser resources."""

from __future__ import annotations

import json
import logging
import socket
from pathlib import Path

import pytest
import requests
from playwright.sync_api import Error as PlaywrightError
from playwright.sync_api import TimeoutError as PlaywrightTimeoutError
from playwright.sync_api import sync_playwright

from crawling import chromium_path
from file_server import Route
from vorn_tavrine.downloader import BaseDownloader
from vorn_tavrine.downloader.html import playwright_downloader as module
from vorn_tavrine.downloader.html.playwright_downloader import PlaywrightDownloader

LOGGER = "vorn_tavrine.downloader.html.playwright_downloader"
SCRIPTED = (b"<html><body><div id='app'></div><script>"
            b"setTimeout(function(){var p=document.createElement('p');p.id='late';p.textContent='Dibangun oleh skrip';"
            b"document.getElementById('app').appendChild(p);}, 200);</script></body></html>")


class _Chromium:
    def __init__(self, real, launches):
        self._real, self._launches = real, launches

    def launch(self, **options):
        self._launches.append(options)
        return self._real.launch(executable_path=chromium_path(), **options)


class _Driver:
    def __init__(self, real, launches):
        self._real = real
        self.chromium = _Chromium(real.chromium, launches)

    def stop(self):
        self._real.stop()


@pytest.fixture
def launches(monkeypatch):
    """Playwright's own driver, launching Debian's chromium (Playwright cannot fetch its browser here)."""
    seen = []

    class Starter:
        def start(self):
            return _Driver(sync_playwright().start(), seen)

    monkeypatch.setattr(module, "sync_playwright", Starter)
    return seen


def fast(**settings):
    return PlaywrightDownloader(**{"timeout": 3000, "backoff_factor": 0.05, "wait_until": "load", **settings})


def records(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == level]


def test_defaults():
    d = PlaywrightDownloader()
    assert isinstance(d, BaseDownloader)
    assert list(vars(d)) == ["headless", "timeout", "wait_until", "user_agent", "max_retries", "backoff_factor",
                             "logger"]
    assert (d.headless, d.timeout, d.wait_until, d.user_agent, d.max_retries, d.backoff_factor) == (
        True, 5000, "networkidle", None, 2, 1)
    assert d.logger.name == LOGGER
    assert module.NON_RETRYABLE_ERROR_PATTERNS[3:5] == ["net::ERR_CERT_", "net::ERR_SSL_"]


@pytest.mark.parametrize(("source", "message"), [
    ("", "Source URL cannot be empty"),
    ("   ", "Source URL cannot be empty"),
    ("host/path", "Source URL must have a scheme (e.g., http:// or https://): host/path"),
    ("https://", "Source URL must have a valid domain: https://"),
    ("file:///etc/passwd", "Source URL must have a valid domain: file:///etc/passwd"),
    ("file://localhost/etc/passwd", "Source URL must use http or https: file://localhost/etc/passwd"),
    ("ftp://host/file", "Source URL must use http or https: ftp://host/file"),
])
def test_sources_are_checked_before_anything_starts(tmp_path, caplog, launches, source, message):
    with pytest.raises(ValueError) as info:
        fast().download(source, str(tmp_path))
    assert str(info.value) == message
    assert launches == [] and caplog.records == [] and list(tmp_path.iterdir()) == []


def test_a_script_built_page_is_saved(file_server, tmp_path, caplog, launches):
    caplog.set_level(logging.DEBUG)
    url = file_server.add("/pw/app", Route(body=SCRIPTED, content_type="text/html"))
    d = fast(user_agent="VornBot/1.0")
    source = f"  {url}  "
    (path,) = d.download(source, str(tmp_path), wait_for_selector="#late", headless=False)
    saved = json.loads(Path(path).read_text(encoding="utf-8"))
    assert list(saved) == ["element_metadata", "content"]
    assert saved["element_metadata"]["source"] == source and saved["element_metadata"]["source_type"] == "html"
    assert '<p id="late">Dibangun oleh skrip</p>' in saved["content"]
    assert Path(path).name.startswith("  http_127.0.0.1_")  # the untrimmed source names the file
    assert file_server.routes["/pw/app"].requests[-1]["user-agent"] == "VornBot/1.0"
    assert launches == [{"headless": True}]
    assert "Waiting for selector: #late" in records(caplog, logging.DEBUG)
    (second,) = d.download(url, str(tmp_path))
    assert second != path and len(list(tmp_path.iterdir())) == 2


def test_a_server_that_never_answers_gets_a_real_retry_each_time(file_server, tmp_path, caplog, launches):
    caplog.set_level(logging.INFO)
    route = Route(body=b"<p>late</p>", content_type="text/html", stall=60)
    url = file_server.add("/pw/silent", route)
    with pytest.raises(PlaywrightTimeoutError):
        fast(timeout=800).download(url, str(tmp_path))
    assert len(route.requests) == 3
    warnings = records(caplog, logging.WARNING)
    assert [w.split(" failed")[0] for w in warnings] == ["Navigation attempt 1/3", "Navigation attempt 2/3",
                                                         "Navigation attempt 3/3"]
    assert records(caplog, logging.INFO)[-2:] == [
        f"Retrying navigation to {url} (attempt 3/3) after 0.10 seconds", f"Navigating to URL: {url}"]
    assert records(caplog, logging.ERROR) == [f"Failed to navigate to {url} after 3 attempts"]
    assert list(tmp_path.iterdir()) == []


def test_a_page_whose_load_never_ends(file_server, tmp_path, launches):
    url = file_server.add("/pw/drip", Route(body=b"<html><body>" + b"x" * 400, content_type="text/html", drip=1.0))
    with pytest.raises(PlaywrightTimeoutError):
        fast(timeout=700, max_retries=0).download(url, str(tmp_path))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(("statuses", "outcome", "navigations"), [
    ([404], "404 Client Error", 1),
    ([500] * 5, "500 Server Error", 3),
    ([503], None, 2),
])
def test_error_statuses(file_server, tmp_path, caplog, launches, statuses, outcome, navigations):
    path = f"/pw/status{statuses[0]}-{len(statuses)}"
    route = Route(body=b"<p>ok</p>", content_type="text/html", statuses=list(statuses))
    url = file_server.add(path, route)
    if outcome is None:
        (saved,) = fast().download(url, str(tmp_path))
        assert "<p>ok</p>" in json.loads(Path(saved).read_text())["content"]
    else:
        with pytest.raises(requests.HTTPError, match=outcome):
            fast().download(url, str(tmp_path))
        assert list(tmp_path.iterdir()) == []
    assert len(route.requests) == navigations


def test_connection_refused_is_not_retried(tmp_path, caplog, launches):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    url = f"http://127.0.0.1:{port}/"
    with pytest.raises(PlaywrightError, match="ERR_CONNECTION_REFUSED"):
        fast().download(url, str(tmp_path))
    assert records(caplog, logging.WARNING) == []
    (line,) = records(caplog, logging.ERROR)
    assert line.startswith(f"Non-retryable Playwright error occurred for {url}: ")
    assert line.endswith(". Skipping retries.")


def test_errors_and_log_lines_show_no_credential(file_server, tmp_path, caplog, launches):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    refused = f"http://reader:pa55-w0rd@127.0.0.1:{port}/p?token=t0k3n-SECRET"
    slow = file_server.add("/slow", Route(body=b"<p>late</p>", content_type="text/html", stall=2.0))
    timed_out = slow.replace("http://", "http://reader:pa55-w0rd@") + "?token=t0k3n-SECRET"
    for url, error in ((refused, PlaywrightError), (timed_out, PlaywrightTimeoutError)):
        caplog.clear()
        with caplog.at_level(logging.DEBUG, logger=LOGGER), pytest.raises(error) as caught:
            fast(timeout=500, max_retries=1).download(url, str(tmp_path))
        shown = [str(caught.value), caught.value.message, repr(caught.value.args),
                 *(r.getMessage() for r in caplog.records)]
        assert any("127.0.0.1" in text for text in shown)
        for text in shown:
            assert "t0k3n-SECRET" not in text and "pa55-w0rd" not in text, text


def test_a_selector_that_never_matches_navigates_again(file_server, tmp_path, launches):
    route = Route(body=b"<p>no match</p>", content_type="text/html")
    url = file_server.add("/pw/nosel", route)
    with pytest.raises(PlaywrightTimeoutError):
        fast(max_retries=1).download(url, str(tmp_path), wait_for_selector="#never", wait_timeout=300)
    assert len(route.requests) == 2


@pytest.mark.parametrize(("text", "expected"), [
    ("net::err_name_not_resolved at http://x", True),
    ("page.goto: net::ERR_CERT_AUTHORITY_INVALID", True),
    ("net::ERR_SSL_PROTOCOL_ERROR", True),
    ("Timeout 5000ms exceeded.", False),
    ("net::ERR_CONNECTION_RESET", False),
])
def test_non_retryable_patterns(text, expected):
    assert PlaywrightDownloader()._is_non_retryable_playwright_error(PlaywrightError(text)) is expected


class _Resource:
    def __init__(self, log, name, fail=False):
        self.log, self.name, self.fail = log, name, fail

    def close(self):
        self.log.append(self.name)
        if self.fail:
            raise RuntimeError("already gone")

    stop = close


def test_resource_clean_up_goes_on_after_a_failure(caplog):
    closed = []
    resources = {"playwright": _Resource(closed, "playwright"), "browser": _Resource(closed, "browser"),
                 "context": None, "page": _Resource(closed, "page", fail=True)}
    PlaywrightDownloader()._cleanup_playwright_resources(resources)
    assert closed == ["page", "browser", "playwright"]
    assert records(caplog, logging.WARNING) == ["Failed to close page: already gone"]


def test_a_runtime_error_is_raised_at_once(caplog):
    with pytest.raises(RuntimeError, match="Page object not found in resources"):
        PlaywrightDownloader()._navigate_and_get_content_with_retry("http://h/", {"page": None}, 2)
    assert records(caplog, logging.WARNING) == []


def test_a_failure_after_the_save_removes_the_file(file_server, tmp_path, launches, monkeypatch):
    url = file_server.add("/pw/late", Route(body=b"<p>ok</p>", content_type="text/html"))
    d = fast()
    real_info = d.logger.info

    def info(message, *args):
        if message.startswith("Successfully"):
            raise OSError("log sink broke")
        real_info(message, *args)
    monkeypatch.setattr(d.logger, "info", info)
    with pytest.raises(OSError, match="log sink broke"):
        d.download(url, str(tmp_path))
    assert list(tmp_path.iterdir()) == []
