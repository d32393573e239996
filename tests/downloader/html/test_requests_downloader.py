"""RequestsDownloader against a loopback HTTP server: the saved file, retries,
status errors, the decoding of declared character sets, and clean-up."""

from __future__ import annotations

import functools
import json
import logging
import os
from pathlib import Path

import pytest
import requests
from urllib3.util.retry import Retry

from capped import GIB, assert_survives, run_capped
from file_server import Route
from trickle import Trickle
from vorn_tavrine.downloader import BaseDownloader
from vorn_tavrine.downloader.html import requests_downloader as module
from vorn_tavrine.downloader.html.requests_downloader import RequestsDownloader

LOGGER = "vorn_tavrine.downloader.html.requests_downloader"
PAGE = "<html><body><p>Halo dunia</p></body></html>".encode()


@pytest.fixture(autouse=True)
def quick_backoff(monkeypatch):
    """Retries without the back-off waits; every other setting as built."""
    monkeypatch.setattr(module, "Retry", functools.partial(_no_wait, Retry))


def _no_wait(cls, **settings):
    assert settings["backoff_factor"] == 1
    return cls(**{**settings, "backoff_factor": 0})


def read(path):
    return json.loads(Path(path).read_text(encoding="utf-8"))


def test_construction_and_session():
    d = RequestsDownloader()
    assert isinstance(d, BaseDownloader)
    assert list(vars(d)) == ["max_retries", "timeout", "proxies", "session", "logger", "max_download_time"]
    assert (d.max_retries, d.timeout, d.proxies) == (3, None, None)
    assert d.max_download_time == module.DEFAULT_MAX_DOWNLOAD_TIME == 600.0
    assert d.logger.name == LOGGER
    http, https = d.session.get_adapter("http://x"), d.session.get_adapter("https://x")
    assert http is https
    retry = http.max_retries
    assert retry.total == 3 and list(retry.status_forcelist) == [429, 500, 502, 503, 504]
    assert list(retry.allowed_methods) == ["GET", "HEAD"]


def test_a_page_is_saved(file_server, tmp_path, caplog):
    caplog.set_level(logging.INFO)
    url = file_server.add("/rd/page", Route(body=PAGE, content_type="text/html"))
    target = tmp_path / "a" / "b"
    (path,) = RequestsDownloader().download(url, str(target), unknown_option=1)
    assert Path(path).parent == target and path.endswith(".json")
    assert Path(path).name.startswith("http_127.0.0.1_")
    saved = read(path)
    assert list(saved) == ["element_metadata", "content"]
    assert list(saved["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert saved["element_metadata"]["source"] == url and saved["element_metadata"]["source_type"] == "html"
    assert saved["content"] == PAGE.decode()
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
        f"Downloading HTML content from: {url}", f"Successfully downloaded HTML content from: {url}"]


def test_redirects_keep_the_given_source(file_server, tmp_path):
    final = file_server.add("/rd/final", Route(body=PAGE, content_type="text/html"))
    start = file_server.add("/rd/start", Route(redirect=final))
    (path,) = RequestsDownloader().download(start, str(tmp_path))
    assert read(path)["element_metadata"]["source"] == start


@pytest.mark.parametrize(("body", "content_type", "text"), [
    ("Café €".encode("cp1252"), "text/html; charset=windows-1252", "Café €"),
    ("Café".encode("latin-1"), "TEXT/HTML; Charset=\"ISO-8859-1\"", "Café"),
    ('<meta charset="iso-8859-1"><p>Café</p>'.encode("latin-1"), "text/html", '<meta charset="iso-8859-1"><p>Café</p>'),
    ('<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">日本'.encode("shift_jis"), "text/html",
     '<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">日本'),
    (b"caf\xe9 ok", "text/html", "caf\ufffd ok"),  # undeclared: UTF-8, the bad byte replaced, not dropped
    (b"\xff\xfe", None, ""),  # a UTF-16 byte order mark alone
    (b"\xe9\xe9", "text/html; charset=no-such-codec", "\ufffd\ufffd"),
    ('{"a": "é"}'.encode(), "application/json", '{"a": "é"}'),
])
def test_declared_character_sets(file_server, tmp_path, body, content_type, text):
    url = file_server.add(f"/rd/cs{abs(hash((body, content_type)))}", Route(body=body, content_type=content_type))
    (path,) = RequestsDownloader().download(url, str(tmp_path))
    assert read(path)["content"] == text


def test_retry_budget_option_replaces_the_session(file_server, tmp_path):
    d = RequestsDownloader()
    first = d.session
    url = file_server.add("/rd/ok", Route(body=PAGE, content_type="text/html"))
    d.download(url, str(tmp_path), max_retries=3)
    assert d.session is first
    d.download(url, str(tmp_path), max_retries=5)
    assert d.max_retries == 5 and d.session is not first
    flaky = file_server.add("/rd/flaky5", Route(body=PAGE, content_type="text/html", statuses=[503] * 5))
    d.download(flaky, str(tmp_path))  # five retries now, without the option
    assert len(file_server.routes["/rd/flaky5"].requests) == 6


def test_timeout_option_null_overrides_without_changing_the_instance(tmp_path, monkeypatch):
    d = RequestsDownloader(timeout=2.5, proxies={"http": "http://127.0.0.1:9"})
    seen = []

    def fake_get(url, **kw):
        seen.append(kw)
        raise requests.ConnectionError("stop")
    monkeypatch.setattr(d.session, "get", fake_get)
    with pytest.raises(requests.ConnectionError):
        d.download("http://127.0.0.1:1/x", str(tmp_path), timeout=None, proxies=None)
    with pytest.raises(requests.ConnectionError):
        d.download("http://127.0.0.1:1/x", str(tmp_path))
    assert seen == [{"timeout": None, "proxies": None, "stream": True},
                    {"timeout": 2.5, "proxies": {"http": "http://127.0.0.1:9"}, "stream": True}]
    assert d.timeout == 2.5


@pytest.mark.parametrize(("statuses", "retries", "error", "requests_made"), [
    ([404], 3, requests.HTTPError, 1),
    ([503] * 10, 3, requests.exceptions.RetryError, 4),
    ([503], 0, requests.exceptions.RetryError, 1),
    ([503, 503], 3, None, 3),
])
def test_statuses(file_server, tmp_path, caplog, statuses, retries, error, requests_made):
    path = f"/rd/st{len(statuses)}-{statuses[0]}-{retries}"
    url = file_server.add(path, Route(body=PAGE, content_type="text/html", statuses=list(statuses)))
    d = RequestsDownloader(max_retries=retries)
    if error is None:
        (saved,) = d.download(url, str(tmp_path))
        assert read(saved)["content"] == PAGE.decode()
    else:
        with pytest.raises(error):
            d.download(url, str(tmp_path))
        assert list(tmp_path.iterdir()) == []
        errors = [r for r in caplog.records if r.name == LOGGER and r.levelno == logging.ERROR]
        assert len(errors) == 1 and errors[0].getMessage().startswith(f"Failed to download HTML content from {url}: ")
    assert len(file_server.routes[path].requests) == requests_made


@pytest.mark.parametrize("source", ["no-scheme/page", "ftp://127.0.0.1/x", "file:///etc/passwd"])
def test_sources_other_than_http_fail_in_the_client(tmp_path, source):
    with pytest.raises(requests.exceptions.RequestException):
        RequestsDownloader().download(source, str(tmp_path))
    assert list(tmp_path.iterdir()) == []


def test_no_token_in_logs_or_errors(tmp_path, caplog, shown_of_error):
    url = "http://127.0.0.1:1/page?token=SECRET123"
    with pytest.raises(requests.ConnectionError) as info:
        RequestsDownloader(max_retries=0).download(url, str(tmp_path))
    assert "SECRET123" not in caplog.text
    assert "SECRET123" not in shown_of_error(info.value)


def test_a_failure_after_saving_removes_the_file(file_server, tmp_path, caplog, monkeypatch):
    url = file_server.add("/rd/late", Route(body=PAGE, content_type="text/html"))
    d = RequestsDownloader()
    calls = []

    def info(message, *args):
        calls.append(message)
        if message.startswith("Successfully"):
            raise RuntimeError("log sink broke")
    monkeypatch.setattr(d.logger, "info", info)
    with pytest.raises(RuntimeError, match="log sink broke"):
        d.download(url, str(tmp_path))
    assert list(tmp_path.iterdir()) == []
    # A deletion that fails is logged with its traceback; the first error still propagates.
    monkeypatch.setattr(os, "remove", lambda p: (_ for _ in ()).throw(PermissionError("locked")))
    with pytest.raises(RuntimeError, match="log sink broke"):
        d.download(url, str(tmp_path))
    warning = [r for r in caplog.records if r.levelno == logging.WARNING and r.name == LOGGER]
    assert len(warning) == 1 and warning[0].getMessage().startswith("Failed to delete file ")
    assert warning[0].exc_info is not None
    assert len(list(tmp_path.iterdir())) == 1


def test_a_redirect_loop_fails_without_a_file(file_server, tmp_path):
    url = file_server.base + "/rd/loop"
    file_server.add("/rd/loop", Route(redirect=url))
    with pytest.raises(requests.TooManyRedirects):
        RequestsDownloader().download(url, str(tmp_path))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("bound", [0, -1, float("inf"), float("nan"), "600", True])
def test_an_invalid_download_bound_is_refused(bound):
    with pytest.raises(ValueError, match="max_download_time must be a positive number of seconds or None"):
        RequestsDownloader(max_download_time=bound)


def test_a_trickling_page_ends_within_the_download_bound(tmp_path):
    """A body sent one byte every 0.2 s never lets the 5 s time-out per read expire: the call's bound is
    on the whole download, and nothing is saved."""
    head = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html>"
    with Trickle(head) as peer:
        result = run_capped(f"""
            import os
            from vorn_tavrine.downloader.html.requests_downloader import RequestsDownloader
            d = RequestsDownloader(timeout=5)
            d.max_download_time = 1
            try:
                d.download({peer.url("/slow")!r}, {str(tmp_path)!r})
            except TimeoutError as error:
                print(error)
            print(os.listdir({str(tmp_path)!r}))
        """, timeout=40)
    assert_survives(result)
    assert result.stdout.splitlines() == ["The download did not finish within 1 seconds (max_download_time)", "[]"], \
        result.stderr[-2000:]


def gzip_bomb(inflated: int) -> bytes:
    """A gzip body of ``inflated`` zero bytes in about a thousandth of that: members of 1 MiB each."""
    import gzip

    member = gzip.compress(bytes(1 << 20), 9)
    return member * (inflated >> 20)


def test_a_page_past_the_size_limit_fails_at_the_cost_of_the_limit(tmp_path):
    """1 MiB of gzip inflating to 1 GiB: the body is read until it passes MAX_PAGE_SIZE (8 MiB here), which
    is all the memory it costs."""
    body = gzip_bomb(1 << 30)
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body
    with Trickle(head, byte=b"") as peer:
        result = run_capped(f"""
            import resource
            from vorn_tavrine.downloader.html import requests_downloader
            from vorn_tavrine.downloader.html.utils import web_utils
            web_utils.MAX_PAGE_SIZE = 8 << 20
            d = requests_downloader.RequestsDownloader()
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            try:
                d.download({peer.url("/bomb")!r}, {str(tmp_path)!r})
            except ValueError as error:
                print(error)
            print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) >> 10)
        """, timeout=60, memory=2 * GIB)
    assert_survives(result)
    message, grown_mib = result.stdout.splitlines()
    assert message == (f"The page at http://127.0.0.1:{peer.port}/bomb is larger than 8388608 bytes once decoded "
                       "(web_utils.MAX_PAGE_SIZE)"), result.stderr[-2000:]
    assert int(grown_mib) < 64
    assert list(tmp_path.iterdir()) == []
