"""Downloader router: forced kinds, local files, link patterns and the HEAD probe against loopback servers."""

from __future__ import annotations

import logging
import os
from unittest import mock
from urllib.parse import quote

import pytest

import vorn_tavrine.orv_router.downloader_router as module
from capped import assert_survives, run_capped
from vorn_tavrine.model.downloader_type import DOWNLOADER_TYPE_KEY, DownloaderType
from vorn_tavrine.orv_router import BaseORVRouter, DownloaderRouter
from trickle import Trickle

D = DownloaderType


def kind(source, **options):
    result = DownloaderRouter().route(source, **options)
    assert list(result) == [DOWNLOADER_TYPE_KEY]
    return result[DOWNLOADER_TYPE_KEY]


@pytest.fixture
def no_network():
    with mock.patch.object(module.requests, "head", side_effect=AssertionError("no request expected")) as head:
        yield head


def test_contract():
    router = DownloaderRouter()
    assert isinstance(router, BaseORVRouter)
    assert list(vars(router)) == ["logger"] and router.logger.name == "DownloaderRouter"
    assert module._HEAD_REQUEST_TIMEOUT == 5
    assert module._INPUT_TYPE_BYPASS == {"trellan": D.TRELLAN, "youtube_url": D.YOUTUBE_URL,
                                         "direct_file_url": D.DIRECT_FILE_URL}
    assert len(module._GOOGLE_DRIVE_PATTERNS) == 4


def test_forced_kinds(tmp_path, no_network):
    local = tmp_path / "f.pdf"
    local.write_bytes(b"%PDF")
    assert kind(str(local), input_type="youtube_url") == D.YOUTUBE_URL
    assert kind("", input_type="trellan") == D.TRELLAN
    assert kind("https://x.example/a", input_type=D.DIRECT_FILE_URL) == D.DIRECT_FILE_URL
    for ignored in ("google_drive_url", "web_page_url", "local_file", "TRELLAN", "", None, 5, ["trellan"],
                    D.WEB_PAGE_URL):
        assert kind(str(local), input_type=ignored) == D.LOCAL_FILE
    # extra positional arguments and options change nothing
    assert DownloaderRouter().route(str(local), 1, 2, other=3) == {DOWNLOADER_TYPE_KEY: D.LOCAL_FILE}


def test_local_files_and_unplaceable_sources(tmp_path, monkeypatch, no_network):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "http:").mkdir()
    (tmp_path / "http:" / "x").write_text("a")
    os.symlink(tmp_path / "http:" / "x", tmp_path / "link")
    os.mkfifo(tmp_path / "pipe")
    assert kind("http://x") == D.LOCAL_FILE  # relative path through a folder named "http:"
    assert kind(str(tmp_path / "link")) == D.LOCAL_FILE
    for source in (str(tmp_path), str(tmp_path / "missing"), "", "ftp://host/file.pdf", "HTTPS://example.com/x",
                   "youtube.com/watch?v=1", str(tmp_path / "pipe"), "/dev/null", "a\0b"):
        assert kind(source) == D.UNCATEGORIZED, source


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("https://www.youtube.com/watch?v=abc", D.YOUTUBE_URL),
        ("http://m.youtube.com/", D.YOUTUBE_URL),
        ("https://YOUTU.BE/abc", D.YOUTUBE_URL),
        ("https://youtu.be", D.YOUTUBE_URL),
        ("https://youtu.be\n", D.YOUTUBE_URL),
        ("https://drive.google.com/file/d/a", D.GOOGLE_DRIVE_URL),
        ("https://drive.google.com/open?id=abc_-1&x=2", D.GOOGLE_DRIVE_URL),
        ("http://DRIVE.google.com/uc?id=X", D.GOOGLE_DRIVE_URL),
        ("https://docs.google.com/spreadsheets/d/abc/edit", D.GOOGLE_DRIVE_URL),
        ("https://docs.google.com/drawings/d/a", D.GOOGLE_DRIVE_URL),
    ],
)
def test_link_patterns(source, expected, no_network):
    assert kind(source) == expected


@pytest.mark.parametrize(
    "source",
    ["https://youtube.com:443/watch", "https://youtube.com?v=1", "https://music.youtube.com/x",
     "https://drive.google.com/uc?export=download&id=abc", "https://drive.google.com/drive/folders/abc",
     "https://docs.google.com/forms/d/abc", "https://www.drive.google.com/file/d/a", "https://"],
)
def test_near_misses_go_to_the_probe(source):
    with mock.patch.object(module.requests, "head", side_effect=ValueError("probe")) as head:
        assert kind(source) == D.WEB_PAGE_URL
    head.assert_called_once()


@pytest.mark.parametrize(
    ("query", "expected"),
    [
        ({"cd": "attachment", "ct": "text/html; charset=utf-8"}, D.WEB_PAGE_URL),
        ({"cd": "attachment", "ct": "application/pdf"}, D.DIRECT_FILE_URL),
        ({"cd": 'attachment; filename=""', "ct": "text/html"}, D.DIRECT_FILE_URL),
        ({"cd": "inline; filename=attachment.pdf", "ct": "text/html"}, D.DIRECT_FILE_URL),
        ({"cd": "ATTACHMENT; FILENAME*=UTF-8''r%C3%A9sum%C3%A9.pdf", "ct": "text/html"}, D.DIRECT_FILE_URL),
        ({"cd": "attachment; filename=", "ct": "text/html"}, D.WEB_PAGE_URL),
        ({"ct": " TEXT/HTML "}, D.WEB_PAGE_URL),
        ({"ct": "application/xhtml+xml"}, D.DIRECT_FILE_URL),
        ({"ct": "text/plain"}, D.DIRECT_FILE_URL),
        ({}, D.WEB_PAGE_URL),
        ({"status": "404", "ct": "application/json"}, D.DIRECT_FILE_URL),
        ({"status": "500", "ct": "text/html"}, D.WEB_PAGE_URL),
    ],
)
def test_head_probe_headers(http_server, query, expected):
    _, base = http_server
    url = base + "/probe?" + "&".join(f"{k}={quote(v)}" for k, v in query.items())
    assert kind(url) == expected


def test_redirects_are_followed(http_server):
    server, base = http_server
    target = quote("/file?ct=application/pdf")
    assert kind(f"{base}/r?to={target}") == D.DIRECT_FILE_URL
    assert kind(f"{base}/r?to={quote('/page?ct=text/html')}") == D.WEB_PAGE_URL
    assert all(method == "HEAD" for method, _ in server.requests)


def test_failed_probes_fall_back_to_web_page(http_server, closed_port, monkeypatch, caplog):
    _, base = http_server
    monkeypatch.setattr(module, "_HEAD_REQUEST_TIMEOUT", 0.3)
    with caplog.at_level(logging.WARNING, logger="DownloaderRouter"):
        for url in (f"{base}/slow?delay=2&ct=application/pdf", f"http://127.0.0.1:{closed_port}/x.pdf",
                    f"{base}/loop", "http://exa mple.com/a", "http://☃.example/a", "http://[::1/x"):
            caplog.clear()
            assert kind(url) == D.WEB_PAGE_URL, url
            (record,) = caplog.records
            assert record.getMessage().startswith("Failed to inspect URL http"), record.getMessage()


def test_internationalised_host_names_are_probed(http_server, monkeypatch):
    """The host goes out IDNA-encoded; here the encoded name resolves to the loopback server."""
    import socket

    _, base = http_server
    port = int(base.rsplit(":", 1)[1])
    resolve = socket.getaddrinfo

    def loopback(host, *args, **kwargs):
        assert host == "xn--bcher-kva.example", host
        return resolve("127.0.0.1", *args, **kwargs)

    monkeypatch.setattr(socket, "getaddrinfo", loopback)
    assert kind(f"http://bücher.example:{port}/f?ct=application/pdf") == D.DIRECT_FILE_URL


def test_tls_with_the_ca_file(tls_server, caplog):
    _, base, cert, _ = tls_server
    with caplog.at_level(logging.INFO, logger="DownloaderRouter"):
        assert kind(f"{base}/f?ct=application/pdf", ca_certs_path=cert) == D.DIRECT_FILE_URL
    assert [r.getMessage() for r in caplog.records] == [f"Using CA certificates file: {cert}"]


@pytest.mark.parametrize("ca", [None, "", "other"])
def test_tls_without_a_trusted_ca_retries_then_gives_up(tls_server, ca, caplog):
    _, base, _, other = tls_server
    url = f"{base}/f?ct=application/pdf"
    with caplog.at_level(logging.INFO, logger="DownloaderRouter"):
        assert kind(url, ca_certs_path=other if ca == "other" else ca) == D.WEB_PAGE_URL
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0 if ca != "other" else 1] == (
        f"SSL verification failed for {base}/f?...; retrying HEAD without custom CA bundle (default trust store)")
    assert messages[-1].startswith(f"Failed to inspect URL {base}/f?...: ")
    assert ("Using CA certificates file" in messages[0]) == (ca == "other")


def test_tls_retry_with_the_default_trust_store(tls_server, monkeypatch, caplog):
    """A wrong CA file fails; the retry uses the default store, which here trusts the server."""
    _, base, cert, other = tls_server
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", cert)
    with caplog.at_level(logging.WARNING, logger="DownloaderRouter"):
        assert kind(f"{base}/f?ct=application/pdf", ca_certs_path=other) == D.DIRECT_FILE_URL
    assert [r.getMessage().split(";")[0] for r in caplog.records] == [f"SSL verification failed for {base}/f?..."]
    # the dropped CA file does not carry over to the next call
    with caplog.at_level(logging.INFO, logger="DownloaderRouter"):
        caplog.clear()
        kind(f"{base}/f?ct=application/pdf", ca_certs_path=other)
    assert caplog.records[0].getMessage() == f"Using CA certificates file: {other}"


def test_credentials_and_queries_stay_out_of_the_logs(http_server, closed_port, caplog):
    _, base = http_server
    host = base.split("//")[1]
    with caplog.at_level(logging.DEBUG, logger="DownloaderRouter"):
        assert kind(f"http://user:hunter2@{host}/doc?sig=s3cr3t&ct=text/html#tok") == D.WEB_PAGE_URL
        assert kind(f"http://user:hunter2@127.0.0.1:{closed_port}/doc?sig=s3cr3t#tok") == D.WEB_PAGE_URL
    text = "\n".join(r.getMessage() for r in caplog.records)
    assert "hunter2" not in text and "s3cr3t" not in text and "tok" not in text and "user" not in text
    assert f"Routing source: http://{host}/doc?..." in text
    assert f"to downloader type: web_page_url" in text


def test_sources_with_surrogate_escapes(tmp_path, no_network, caplog):
    local = os.path.join(os.fsencode(tmp_path), b"caf\xe9.pdf")
    with open(local, "wb") as f:
        f.write(b"x")
    with caplog.at_level(logging.DEBUG, logger="DownloaderRouter"):
        assert kind(os.fsdecode(local)) == D.LOCAL_FILE
        assert kind("https://youtu.be/\udce9?t=1") == D.YOUTUBE_URL
        assert kind("https://drive.google.com/open\udce9id=x", input_type="trellan") == D.TRELLAN
    assert "https://youtu.be/\ufffd?..." in caplog.text
    assert not DownloaderRouter()._is_google_drive_url("https://drive.google.com/open\udce9id=x")


def test_debug_lines(tmp_path, caplog, no_network):
    with caplog.at_level(logging.DEBUG, logger="DownloaderRouter"):
        kind("x", input_type="trellan")
    assert [r.getMessage() for r in caplog.records] == [
        "Routing source: x", "Successfully routed source: x to downloader type: trellan"]
    assert {r.levelno for r in caplog.records} == {logging.DEBUG}


LINKS = ["https://www.youtube.com/watch?v=1", "youtube.com", "youtube.com\n", "youtube.com\n\n", "YOUTU.BE/x",
         "https://m.youtu.be", "https://www.m.youtube.com/", "https://youtube.comx", "https://youtube.com:443",
         "http://youtube.com?x", "ftp://youtube.com/", " https://youtu.be", "https://youtu\u212abe/",
         "https://drive.google.com/file/d/", "https://drive.google.com/file/d/_", "https://DRIVE.GOOGLE.COM/OPEN?ID=a",
         "https://drive.google.com/uc?id=\u212a", "https://drive.google.com/open?x=1&id=a",
         "http://docs.google.com/Presentation/d/z9", "https://docs.google.com/forms/d/a",
         "https://docs.google.com/document/d/ab/edit#x", "https://drive.google.com/file/d/a\u00e9", "", "\n"]


@pytest.mark.parametrize("source", LINKS)
def test_link_tests_agree_with_the_python_patterns(source):
    router = DownloaderRouter()
    assert router._is_youtube_url(source) == bool(module._YOUTUBE_PATTERN.match(source))
    assert router._is_google_drive_url(source) == any(p.match(source) for p in module._GOOGLE_DRIVE_PATTERNS)


@pytest.mark.parametrize(
    "value", ['attachment; filename="a.pdf"', "attachment; filename*=UTF-8''x.pdf", "attachment; FileName='q'",
              "attachment; filename=", "attachment; filename =a", "attachment;filename=;", 'attachment; filename=""',
              "attachment; filename*=x", "attachment; name=filename", "inline"],
)
def test_file_name_test_agrees_with_the_python_pattern(value):
    response = mock.Mock(headers={"Content-Disposition": value, "Content-Type": "text/html"})
    with mock.patch.object(module.requests, "head", return_value=response):
        found = DownloaderRouter()._is_direct_file_url("https://x.example/")
    assert found == bool(module._CONTENT_DISPOSITION_FILENAME_PATTERN.search(value))



def test_a_trickling_answer_ends_within_the_probe_time_out():
    """Headers sent one byte every 0.2 s never let the per-read time-out expire: the probe's bound is on
    the whole request, and the router gives its answer for a failed probe."""
    with Trickle(b"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nX-Pad: ") as peer:
        result = run_capped(f"""
            import logging, sys
            import vorn_tavrine.orv_router.downloader_router as module
            from vorn_tavrine.orv_router import DownloaderRouter
            logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(name)s: %(message)s")
            module._HEAD_REQUEST_TIMEOUT = 1
            print(DownloaderRouter().route({peer.url("/x.pdf")!r})["downloader_type"])
        """, timeout=40)
        connections = peer.connections
    assert_survives(result)
    assert result.stdout.splitlines() == [
        f"DownloaderRouter: Failed to inspect URL http://127.0.0.1:{peer.port}/x.pdf: the HEAD request did not "
        "finish within 1 seconds",
        "web_page_url",
    ], result.stderr[-2000:]
    assert connections == 1
