from __future__ import annotations

import json
import uuid
from pathlib import Path
from unittest import mock

import httpx
import pytest

from capped import assert_survives, run_capped
from file_server import Route
from vorn_tavrine.downloader import SorviaDownloader

TOKEN = "access-token-1"
FAST = {"max_retries": 2, "base_delay": 0, "max_delay": 0, "jitter": False, "timeout": 0.4}


def record(request):
    return {"source": request["source"], "metadata": {"lang": "fr"}, "fetched_at": "2026-01-02T03:04:05Z",
            "markdown": "Café 𝄞", "json": {"asked": request["json_schema"]}, "html": None}


def sorvia(server, page_statuses=(), stall=0.0):
    prefix = f"/{uuid.uuid4().hex}"
    sessions = set()

    def auth(req):
        body = json.loads(req[":body"])
        if body.get("token") != TOKEN:
            return 401, b'{"error": "bad token"}'
        session = uuid.uuid4().hex
        sessions.add(session)
        return 200, json.dumps({"session_token": session}).encode()

    def page(req):
        if req.get("authorization", "").removeprefix("Bearer ") not in sessions:
            return 401, b'{"error": "not authenticated"}'
        return 200, json.dumps(record(json.loads(req[":body"]))).encode()

    auth_route = Route(respond=auth)
    page_route = Route(respond=page, statuses=list(page_statuses), stall=stall)
    server.add(prefix + "/v1/auth/token", auth_route)
    server.add(prefix + "/v1/web/page", page_route)
    return server.base + prefix, auth_route, page_route


def test_fetch_and_save(file_server, tmp_path):
    base, auth_route, page_route = sorvia(file_server, page_statuses=[503])
    (saved,) = SorviaDownloader(base, TOKEN, FAST).download("https://p.example/x", str(tmp_path / "o"),
                                                            schema=["title", "price", "title"])
    name = Path(saved).name
    assert name.startswith("sorvia_") and uuid.UUID(name[7:-5])
    text = Path(saved).read_text("utf-8")
    assert "\\u00e9" in text and "\\ud834\\udd1e" in text and not text.endswith("\n")
    saved_record = json.loads(text)
    assert list(saved_record) == ["source", "metadata", "fetched_at", "markdown", "json", "html"]
    assert saved_record["json"]["asked"] == {
        "type": "object", "properties": {"title": {"type": "string"}, "price": {"type": "string"}},
        "required": ["title", "price", "title"]}
    # the 503 attempt and the retry each authenticated anew
    assert len(auth_route.requests) == 2 and len(page_route.requests) == 2
    assert TOKEN not in text


def test_request_defaults_and_schema_mapping(file_server, tmp_path):
    base, _, page_route = sorvia(file_server)
    SorviaDownloader(base, TOKEN, FAST).download("https://p.example/x", str(tmp_path))
    assert json.loads(page_route.requests[0][":body"]) == {"source": "https://p.example/x", "return_html": False,
                                                           "json_schema": None}
    SorviaDownloader(base, TOKEN, FAST).download("https://p.example/x", str(tmp_path), return_html=True,
                                                 schema={"type": "object"})
    assert json.loads(page_route.requests[1][":body"])["json_schema"] == {"type": "object"}
    assert SorviaDownloader._fields_to_json_schema([]) == {"type": "object", "properties": {}, "required": []}


@pytest.mark.parametrize(
    ("statuses", "stall", "token", "error", "pages"),
    [
        ([404], 0, TOKEN, httpx.HTTPStatusError, 1),
        ([503] * 3, 0, TOKEN, httpx.HTTPStatusError, 3),
        ([], 0, "wrong", httpx.HTTPStatusError, 0),
        ([], 0.7, TOKEN, httpx.TimeoutException, 3),
    ],
)
def test_failures_leave_nothing(file_server, tmp_path, statuses, stall, token, error, pages):
    base, auth_route, page_route = sorvia(file_server, statuses, stall)
    out = tmp_path / "never"
    with pytest.raises(error):
        SorviaDownloader(base, token, FAST).download("https://p.example/x", str(out))
    assert not out.exists()
    assert len(page_route.requests) == pages


def test_connect_failure_is_retried(tmp_path):
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    downloader = SorviaDownloader(f"http://127.0.0.1:{port}", TOKEN, FAST)
    seen = []
    downloader._retry_executor.before_sleep = lambda state: seen.append(state.attempt_number)
    with pytest.raises(httpx.ConnectError):
        downloader.download("https://p.example/x", str(tmp_path / "o"))
    assert seen == [1, 2]


def test_should_retry():
    d = SorviaDownloader("http://127.0.0.1:1", TOKEN)
    request = httpx.Request("GET", "http://h")
    for code, expected in [(503, True), (429, True), (404, False), (401, False)]:
        error = httpx.HTTPStatusError("x", request=request, response=httpx.Response(code, request=request))
        assert d._should_retry(error) is expected
    no_response = httpx.HTTPStatusError("x", request=request, response=httpx.Response(503, request=request))
    no_response.response = None
    assert d._should_retry(no_response) is False
    assert d._should_retry(httpx.ReadTimeout("t")) is True and d._should_retry(ValueError()) is False


def test_unwritable_record_leaves_no_file(file_server, tmp_path):
    base, _, _ = sorvia(file_server)
    downloader = SorviaDownloader(base, TOKEN, FAST)
    downloader._fetch_data = lambda request: {"source": object()}
    with pytest.raises(TypeError):
        downloader.download("https://p.example/x", str(tmp_path))
    assert list(tmp_path.iterdir()) == []


def test_patched_client_is_used(tmp_path):
    """The client class is read from the module when a fetch runs, so a host's patch takes effect."""
    seen = []

    class HostClient:
        def __init__(self, base_url):
            seen.append(("init", base_url))

        async def __aenter__(self):
            return self

        async def __aexit__(self, *exc):
            seen.append(("exit",))

        async def authenticate(self, token):
            seen.append(("auth", token))

        async def fetch_web_page(self, request, timeout=None):
            seen.append(("fetch", request.source, timeout))
            return {"source": request.source, "markdown": "from host"}

    with mock.patch("vorn_tavrine.downloader.sorvia_downloader.WebSearchClient", HostClient):
        (saved,) = SorviaDownloader("http://127.0.0.1:9", TOKEN, FAST).download("https://p.example/x",
                                                                               str(tmp_path))
    assert json.loads(Path(saved).read_text("utf-8")) == {"source": "https://p.example/x", "markdown": "from host"}
    assert seen == [("init", "http://127.0.0.1:9"), ("auth", TOKEN), ("fetch", "https://p.example/x", 0.4), ("exit",)]


def test_a_request_in_a_daemon_thread_lets_the_host_exit(file_server):
    base, _, _ = sorvia(file_server, stall=5.0)
    result = run_capped(f"""
        import tempfile, threading, time
        from vorn_tavrine.downloader import SorviaDownloader
        downloader = SorviaDownloader({base!r}, {TOKEN!r}, {{"timeout": 10.0}})
        threading.Thread(target=downloader.download, args=("https://p.example/x", tempfile.mkdtemp()),
                         daemon=True).start()
        time.sleep(0.5)
        print("exiting")
    """, timeout=30)
    assert_survives(result)
    assert result.returncode == 0 and result.stdout == "exiting\n", result.stderr[-2000:]
