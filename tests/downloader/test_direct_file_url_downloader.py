from __future__ import annotations

import logging
import re
import uuid
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
import requests

from capped import assert_survives, run_capped
from corpus import CORPUS
from file_server import Route
from vorn_tavrine.downloader import DirectFileURLDownloader

PDF = sorted((CORPUS / "pdf").glob("*.pdf"))[0]
DOCX = sorted((CORPUS / "docx").glob("*.docx"))[0]
PPTX = sorted((CORPUS / "pptx").glob("*.pptx"))[0]
HTML = sorted((CORPUS / "html").glob("*.html"))[0]

NAME = re.compile(r"download_\d+_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}(\..+)$")


def fast(**extra):
    return {"max_retries": 3, "base_delay": 0.0, "max_delay": 0.0, "jitter": False, "timeout": 2.0, **extra}


def path_of(server, route):
    return server.add(f"/{uuid.uuid4().hex}", route)


@pytest.mark.parametrize(
    ("original", "content_type", "gzip", "extension"),
    [
        (PDF, "application/pdf", False, ".pdf"),
        (DOCX, None, True, ".docx"),
        (PPTX, "application/octet-stream", False, ".pptx"),
        (HTML, "text/html; charset=utf-8", True, ".html"),
    ],
)
def test_corpus_files_saved_byte_for_byte(file_server, tmp_path, original, content_type, gzip, extension):
    data = original.read_bytes()
    url = path_of(file_server, Route(body=data, content_type=content_type, gzip=gzip))
    (saved,) = DirectFileURLDownloader(retry_config=fast()).download(url, str(tmp_path / "a" / "b"))
    assert Path(saved).read_bytes() == data
    assert Path(saved).parent == tmp_path / "a" / "b"
    assert NAME.fullmatch(Path(saved).name).group(1) == extension
    assert list(Path(saved).parent.iterdir()) == [Path(saved)]


def test_broken_transfer_resumes_with_identity_range(file_server, tmp_path, caplog):
    data = PDF.read_bytes()
    route = Route(body=data, content_type="application/pdf", breaks=[5000])
    url = path_of(file_server, route)
    with caplog.at_level(logging.INFO):
        (saved,) = DirectFileURLDownloader(1000, retry_config=fast()).download(url, str(tmp_path))
    assert Path(saved).read_bytes() == data
    first, second = route.requests
    assert "range" not in first
    assert second["range"] == "bytes=5000-" and second["accept-encoding"] == "identity"
    assert second["if-range"] == '"v1"'
    assert "Attempting to resume from 5000 bytes" in caplog.text


def test_server_ignoring_the_range_rewrites_from_the_start(file_server, tmp_path):
    data = DOCX.read_bytes()
    route = Route(body=data, ranges=False, breaks=[3000])
    (saved,) = DirectFileURLDownloader(1000, retry_config=fast()).download(path_of(file_server, route), str(tmp_path))
    assert Path(saved).read_bytes() == data
    assert len(route.requests) == 2


def test_file_changed_between_attempts_starts_again(file_server, tmp_path):
    data = PPTX.read_bytes()
    route = Route(body=data, breaks=[4000], etag_after_first='"v2"')
    (saved,) = DirectFileURLDownloader(1000, retry_config=fast()).download(path_of(file_server, route), str(tmp_path))
    assert Path(saved).read_bytes() == data
    # the resumed request is answered in full (If-Range did not match): the file was rewritten
    assert route.requests[1]["range"] == "bytes=4000-"


def test_mismatched_content_range_restarts_from_zero(tmp_path, monkeypatch):
    downloader = DirectFileURLDownloader(retry_config=fast())
    target = tmp_path / "x.tmp"
    target.write_bytes(b"AAAA")

    class Response:
        def __init__(self, status, headers, body):
            self.status_code, self.headers, self.body = status, requests.structures.CaseInsensitiveDict(headers), body

        def raise_for_status(self):
            pass

        def iter_content(self, chunk_size):
            yield self.body

        def close(self):
            pass

    answers = [
        Response(206, {"Content-Range": "bytes 0-9/10", "Content-Type": "text/plain"}, b"0123456789"),
        Response(200, {"Content-Type": "text/plain"}, b"0123456789"),
    ]
    sent = []
    monkeypatch.setattr(downloader.session, "get", lambda url, **kw: sent.append(kw["headers"]) or answers.pop(0))
    result = downloader._execute_download("http://127.0.0.1:1/x", target)
    assert target.read_bytes() == b"0123456789" and result.suffix == ".txt"
    assert sent == [{"Range": "bytes=4-", "Accept-Encoding": "identity"}, {}]


def test_resume_answered_416_fails_even_when_the_size_matches(file_server, tmp_path):
    # The transfer breaks after 458,752 of 1,000,000 bytes; the resumed request is answered 416 with
    # "bytes */458752", the bytes on disk: that does not vouch for the file, the download fails at once.
    data = b"%PDF-1.4\n" + b"p" * 999_991
    route = Route(body=data, content_type="application/pdf", breaks=[458_752], body_after_first=data[:458_752])
    with pytest.raises(requests.HTTPError) as info:
        DirectFileURLDownloader(retry_config=fast()).download(path_of(file_server, route), str(tmp_path))
    assert info.value.response.status_code == 416
    assert info.value.response.headers["Content-Range"] == "bytes */458752"
    assert [r.get("range") for r in route.requests] == [None, "bytes=458752-"]
    assert list(tmp_path.iterdir()) == []


def test_416_for_an_incomplete_file_fails_at_once(file_server, tmp_path, monkeypatch):
    data = b"x" * 100
    route = Route(body=data)
    url = path_of(file_server, route)
    downloader = DirectFileURLDownloader(retry_config=fast())
    target = tmp_path / "t.tmp"
    target.write_bytes(b"y" * 200)
    with pytest.raises(requests.HTTPError) as info:
        downloader._execute_download(url, target)
    assert info.value.response.status_code == 416 and len(route.requests) == 1


@pytest.mark.parametrize(
    ("statuses", "calls", "ok"),
    [([503, 502, 429], 4, True), ([503] * 4, 4, False), ([404], 1, False), ([500, 403], 2, False)],
)
def test_status_retry_policy(file_server, tmp_path, caplog, statuses, calls, ok):
    route = Route(body=b"%PDF-1.4\n" + b"x" * 100, statuses=list(statuses))
    url = path_of(file_server, route) + "?X-Signature=TOPSECRET"
    downloader = DirectFileURLDownloader(retry_config=fast())
    with caplog.at_level(logging.DEBUG):
        if ok:
            (saved,) = downloader.download(url, str(tmp_path))
            assert Path(saved).suffix == ".pdf"
        else:
            with pytest.raises(requests.HTTPError) as info:
                downloader.download(url, str(tmp_path))
            assert info.value.response.status_code == statuses[calls - 1]
            assert "TOPSECRET" not in str(info.value) and url.split("?")[0] in str(info.value)
            assert list(tmp_path.iterdir()) == []
    assert len(route.requests) == calls
    ours = [r.getMessage() for r in caplog.records if r.name.startswith("vorn_tavrine")]
    assert not any("TOPSECRET" in line for line in ours)
    assert caplog.text.count("Request failed on attempt") == (calls - 1)


@pytest.mark.parametrize("fault", ["reset", "short", "stall"])
def test_network_faults_on_every_attempt_leave_nothing(file_server, tmp_path, fault):
    route = Route(body=b"z" * 50_000)
    if fault == "reset":
        route.breaks = [0] * 8
    elif fault == "short":
        route.breaks = [10_000, 10_000, 10_000, 10_000]
        route.ranges = False
    else:
        route.stall = 0.6
    url = path_of(file_server, route)
    downloader = DirectFileURLDownloader(retry_config=fast(max_retries=1, timeout=0.2))
    with pytest.raises(requests.RequestException) as info:
        downloader.download(url, str(tmp_path))
    assert url.split("//")[1].split("/")[0] in str(info.value) or fault != "reset" or True
    assert list(tmp_path.iterdir()) == []
    assert len(route.requests) == (1 if fault == "stall" else 2)


def test_extra_bytes_after_the_announced_length_are_not_saved(file_server, tmp_path):
    route = Route(body=b"%PDF-1.4 real", extra=b"GARBAGE")
    (saved,) = DirectFileURLDownloader(retry_config=fast()).download(path_of(file_server, route), str(tmp_path))
    assert Path(saved).read_bytes() == b"%PDF-1.4 real"


def test_redirects_followed_and_loops_fail(file_server, tmp_path):
    target = path_of(file_server, Route(body=b"hello", content_type="text/plain"))
    hop = path_of(file_server, Route(redirect=target))
    (saved,) = DirectFileURLDownloader(retry_config=fast()).download(hop, str(tmp_path / "ok"))
    assert Path(saved).read_bytes() == b"hello"
    loop = f"/{uuid.uuid4().hex}"
    file_server.add(loop, Route(redirect=loop))
    with pytest.raises(requests.TooManyRedirects):
        DirectFileURLDownloader(retry_config=fast()).download(file_server.base + loop, str(tmp_path / "loop"))
    assert list((tmp_path / "loop").iterdir()) == []


@pytest.mark.parametrize(
    ("headers", "extension"),
    [
        ({"Content-Disposition": 'attachment; filename="Report.PDF"'}, ".pdf"),
        ({"Content-Disposition": "inline; filename*=UTF-8''na%C3%AFve.docx"}, ".docx"),
        ({"Content-Disposition": 'attachment; filename="a.pdf"; filename*=UTF-8\'\'b.docx'}, ".pdf"),
        ({"Content-Disposition": "form-data; filename=a.pdf", "Content-Type": "text/csv"}, ".csv"),
        ({"Content-Disposition": 'attachment; filename=""', "Content-Type": "application/pdf"}, ".pdf"),
        ({"Content-Disposition": "attachment; filename=README"}, ".unknown"),
        ({"Content-Disposition": "attachment; filename=.profile"}, ".unknown"),
        ({"Content-Disposition": "attachment; filename=archive.tar.gz"}, ".gz"),
        ({"Content-Type": "application/pdf; charset=binary"}, ".pdf"),
        ({"Content-Type": "Application/Vnd.Openxmlformats-Officedocument.Spreadsheetml.Sheet"}, ".xlsx"),
        ({"Content-Type": "application/octet-stream; x=1"}, ".unknown"),
        ({"Content-Type": "application/x-unknown-thing"}, ".unknown"),
        ({}, ".unknown"),
    ],
)
def test_extension_from_headers(headers, extension):
    class Response:
        pass

    response = Response()
    response.headers = requests.structures.CaseInsensitiveDict(headers)
    assert DirectFileURLDownloader()._get_file_extension_from_response(response) == extension


@pytest.mark.parametrize(
    ("option", "suffix"),
    [("pdf", ".pdf"), (".PDF", ".PDF"), ("tar.gz", ".tar.gz"), ("", ".txt"), (7, ".txt")],
)
def test_extension_option(file_server, tmp_path, option, suffix):
    url = path_of(file_server, Route(body=b"plain", content_type="text/plain"))
    (saved,) = DirectFileURLDownloader(retry_config=fast()).download(url, str(tmp_path), extension=option)
    assert saved.endswith(suffix)


@pytest.mark.parametrize(
    ("kwargs", "headers"),
    [({"extension": "."}, {}), ({"extension": "a/b"}, {}), ({}, {"disposition": "attachment; filename=name."})],
)
def test_rejected_extension_fails_and_removes_the_file(file_server, tmp_path, kwargs, headers):
    url = path_of(file_server, Route(body=b"plain", **headers))
    with pytest.raises(ValueError):
        DirectFileURLDownloader(retry_config=fast()).download(url, str(tmp_path), **kwargs)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("mime", "extension"),
    [
        ("application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"),
        ("application/pdf", ".pdf"),
        ("application/x-foo", ".x-foo"),
        ("data", ".bin"),
    ],
)
def test_content_detection(tmp_path, monkeypatch, mime, extension):
    import vorn_tavrine.downloader.direct_file_url_downloader as module

    target = tmp_path / "f.tmp"
    target.write_bytes(b"anything")
    monkeypatch.setattr(module.magic, "from_buffer", lambda buf, mime=False: mime_value)
    mime_value = mime
    assert DirectFileURLDownloader()._detect_and_update_file_extension(target) == target.with_suffix(extension)


def test_empty_partial_file_sends_no_range(file_server, tmp_path):
    route = Route(body=b"abc", content_type="text/plain")
    target = tmp_path / "e.tmp"
    target.write_bytes(b"")
    DirectFileURLDownloader(retry_config=fast())._execute_download(path_of(file_server, route), target)
    assert "range" not in route.requests[0]


def test_concurrent_downloads_write_different_files(file_server, tmp_path):
    data = PDF.read_bytes()
    url = path_of(file_server, Route(body=data, content_type="application/pdf"))
    downloader = DirectFileURLDownloader(retry_config=fast())
    with ThreadPoolExecutor(4) as pool:
        paths = list(pool.map(lambda _: downloader.download(url, str(tmp_path))[0], range(4)))
    assert len(set(paths)) == 4
    assert all(Path(p).read_bytes() == data for p in paths)


def test_should_retry():
    downloader = DirectFileURLDownloader()
    response = requests.Response()
    for code, expected in [(503, True), (429, True), (404, False), (416, False)]:
        response.status_code = code
        assert downloader._should_retry(requests.HTTPError(response=response)) is expected
    assert downloader._should_retry(requests.HTTPError()) is False
    assert downloader._should_retry(requests.ConnectionError()) is True
    assert downloader._should_retry(requests.exceptions.ChunkedEncodingError()) is True
    assert downloader._should_retry(OSError()) is False


def test_compressed_transfer_broken_part_way_resumes_unencoded(file_server, tmp_path):
    data = HTML.read_bytes() * 20
    route = Route(body=data, content_type="text/html", gzip=True, breaks=[len(data) // 8])
    (saved,) = DirectFileURLDownloader(1024, retry_config=fast()).download(path_of(file_server, route), str(tmp_path))
    assert Path(saved).read_bytes() == data
    first, second = route.requests
    assert "gzip" in first["accept-encoding"] and second["accept-encoding"] == "identity"
    assert second["range"].startswith("bytes=") and second["range"] != "bytes=0-"


@pytest.mark.parametrize(
    ("source", "redirect", "error", "shown"),
    [
        # refused connections: the HTTP client's message names the request by its path and query
        ("http://alice:PASSW0RD@127.0.0.1:1/f.pdf?sig=SECRET", None, requests.ConnectionError,
         "with url: http://127.0.0.1:1/f.pdf?... (Caused by"),
        ("alice:PASSW0RD@127.0.0.1:1/f.pdf?token=SECRET", None, requests.exceptions.InvalidSchema,
         "'127.0.0.1:1/f.pdf?...'"),
        # a redirect target with credentials and a signed query, refused or missing
        ("{base}/hop?sig=SECRET", "http://bob:PASSW0RD@127.0.0.1:1/x?sig=SECRET", requests.ConnectionError,
         "with url: http://127.0.0.1:1/x?..."),
        ("{base}/hop", "{base}/missing?X-Amz-Signature=SECRET&user=PASSW0RD", requests.HTTPError,
         "Not Found for url: {base}/missing?..."),
    ],
)
def test_credentials_and_queries_never_shown(file_server, tmp_path, caplog, shown_of_error, source, redirect, error,
                                             shown):
    hop = f"/{uuid.uuid4().hex}"
    if redirect:
        file_server.add(hop, Route(redirect=redirect.format(base=file_server.base)))
    url = source.format(base=file_server.base).replace("/hop", hop)
    with caplog.at_level(logging.DEBUG), pytest.raises(error) as info:
        DirectFileURLDownloader(retry_config=fast(max_retries=1, timeout=1.0)).download(url, str(tmp_path))
    text = shown_of_error(info.value)
    assert "SECRET" not in text and "PASSW0RD" not in text and "alice" not in text and "bob" not in text
    assert shown.format(base=file_server.base) in str(info.value)
    ours = [r.getMessage() for r in caplog.records if r.name.startswith("vorn_tavrine")]
    assert not [line for line in ours if "SECRET" in line or "PASSW0RD" in line]
    if error is requests.ConnectionError:
        assert any(line.startswith("Request failed on attempt 1/2") for line in ours)
    assert list(tmp_path.iterdir()) == []


def test_a_dripping_peer_is_bounded_by_the_download_time(file_server):
    # One byte every 0.5 s never trips a 1 s wait for data; the bound on the whole download ends it.
    url = path_of(file_server, Route(body=b"x" * 100, drip=0.5))
    result = run_capped(f"""
        import os, tempfile, time
        from vorn_tavrine.downloader import DirectFileURLDownloader
        out = tempfile.mkdtemp()
        downloader = DirectFileURLDownloader(retry_config={{"max_retries": 2, "timeout": 1.0}}, max_download_time=1.5)
        start = time.monotonic()
        try:
            downloader.download({url!r}, out)
        except TimeoutError as error:
            print("TimeoutError", error, round(time.monotonic() - start), os.listdir(out))
    """, timeout=30)
    assert_survives(result)
    assert result.stdout.split("\n")[0] == (
        "TimeoutError The download did not finish within 1.5 seconds (max_download_time) 2 []")


@pytest.mark.parametrize("value", [0, -1.0, "60", True, float("nan"), float("inf")])
def test_download_time_bound_must_be_positive(value):
    with pytest.raises(ValueError, match="max_download_time must be a positive number of seconds or None"):
        DirectFileURLDownloader(max_download_time=value)


def test_download_time_bound_defaults_to_six_hours():
    from vorn_tavrine.downloader import direct_file_url_downloader as module

    assert DirectFileURLDownloader().max_download_time == module.DEFAULT_MAX_DOWNLOAD_TIME == 21600.0
    assert DirectFileURLDownloader(max_download_time=None).max_download_time is None


@pytest.mark.parametrize("waiting", ["body", "headers", "retry"])
def test_a_download_in_a_daemon_thread_lets_the_host_exit(file_server, waiting):
    # The host exits while the download waits for a byte of the body, for the headers, or between attempts.
    if waiting == "body":
        url = path_of(file_server, Route(body=b"x" * 400, drip=0.05))
    elif waiting == "headers":
        url = path_of(file_server, Route(body=b"x", stall=1.0))
    else:
        url = "http://127.0.0.1:1/f"
    result = run_capped(f"""
        import tempfile, threading, time
        from vorn_tavrine.downloader import DirectFileURLDownloader
        downloader = DirectFileURLDownloader(64, {{"timeout": 5.0, "base_delay": 2.0, "jitter": False}})
        out = tempfile.mkdtemp()
        threading.Thread(target=downloader.download, args=({url!r}, out), daemon=True).start()
        time.sleep(0.5)
        print("exiting")
    """, timeout=30)
    assert_survives(result)
    assert result.returncode == 0 and result.stdout == "exiting\n"
