"""An HTTP server on 127.0.0.1 whose answers a test scripts (files, JSON APIs).

Each path is a ``Route``: the body, its headers and faults to stage (answer
statuses first, break the transfer part-way, stall, drip the body, send too many bytes,
ignore ranges, change the file between requests, redirect). Every request's
headers are recorded on the route.
"""

from __future__ import annotations

import gzip
import re
import socket
import sys
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


@dataclass
class Route:
    body: bytes = b""
    content_type: str | None = "application/octet-stream"
    disposition: str | None = None
    etag: str | None = '"v1"'
    gzip: bool = False
    ranges: bool = True
    statuses: list[int] = field(default_factory=list)  # answered first, one per request
    breaks: list[int] = field(default_factory=list)  # body bytes sent before cutting, one per request
    stall: float = 0.0  # seconds of silence before the headers
    drip: float = 0.0  # seconds between body bytes, sent one at a time
    extra: bytes = b""  # sent after the announced length
    etag_after_first: str | None = None  # the validator once the first request was served
    body_after_first: bytes | None = None  # the body once the first request was served
    redirect: str | None = None
    require: dict[str, str] = field(default_factory=dict)  # headers the peer must send, else 401
    respond: Callable[[dict[str, Any]], tuple[int, bytes]] | None = None  # answers from the recorded request
    requests: list[dict[str, str]] = field(default_factory=list)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args: object) -> None:
        pass

    def do_POST(self) -> None:  # noqa: N802
        length = int(self.headers.get("Content-Length") or 0)
        self._body = self.rfile.read(length)
        self.do_GET()

    def do_GET(self) -> None:  # noqa: N802
        server: FileServer = self.server.owner  # type: ignore[attr-defined]
        route = server.routes.get(self.path.split("?")[0])
        if route is None:
            self._plain(404, b"not found")
            return
        route.requests.append({k.lower(): v for k, v in self.headers.items()}
                              | {":path": self.path, ":body": getattr(self, "_body", b"")})
        count = len(route.requests)
        if any(self.headers.get(k) != v for k, v in route.require.items()):
            self._plain(401, b'{"error": "invalid api key"}')
            return
        if route.stall:
            time.sleep(route.stall)
        if route.redirect is not None:
            self.send_response(302)
            self.send_header("Location", route.redirect)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if route.statuses:
            self._plain(route.statuses.pop(0), b"try later")
            return
        if route.respond is not None:
            status, body = route.respond(route.requests[-1])
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        etag = route.etag if count == 1 or route.etag_after_first is None else route.etag_after_first
        body = route.body if count == 1 or route.body_after_first is None else route.body_after_first
        encoded = route.gzip and "gzip" in self.headers.get("Accept-Encoding", "")
        if encoded:
            body = gzip.compress(body)
        status, start = 200, 0
        wanted = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if wanted and route.ranges and not encoded and (if_range is None or if_range == etag):
            m = re.fullmatch(r"bytes=(\d+)-", wanted)
            start = int(m.group(1)) if m else 0
            if start >= len(body):
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(body)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        part = body[start:]
        self.send_response(status)
        if route.content_type:
            self.send_header("Content-Type", route.content_type)
        if route.disposition:
            self.send_header("Content-Disposition", route.disposition)
        if etag:
            self.send_header("ETag", etag)
        if encoded:
            self.send_header("Content-Encoding", "gzip")
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
        self.send_header("Content-Length", str(len(part)))
        self.end_headers()
        if route.drip:
            try:
                for pos in range(len(part)):
                    self.wfile.write(part[pos : pos + 1])
                    self.wfile.flush()
                    time.sleep(route.drip)
            except OSError:
                self.close_connection = True
            return
        cut = route.breaks.pop(0) if route.breaks else None
        if cut is not None and cut < len(part):
            self.wfile.write(part[:cut])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        view = memoryview(part)
        for pos in range(0, len(part), 1 << 20):
            self.wfile.write(view[pos : pos + (1 << 20)])
        if route.extra:
            self.wfile.write(route.extra)
            self.close_connection = True

    def _plain(self, status: int, body: bytes) -> None:
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _Server(ThreadingHTTPServer):
    def handle_error(self, request: Any, client_address: Any) -> None:
        # A client that went away mid-answer (a staged stall or drip outlived it) is no server fault.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


class FileServer:
    """The server, started on a free port in a daemon thread."""

    def __init__(self) -> None:
        self.routes: dict[str, Route] = {}
        self._httpd = _Server(("127.0.0.1", 0), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.owner = self  # type: ignore[attr-defined]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    @property
    def base(self) -> str:
        host, port = self._httpd.server_address[:2]
        return f"http://{host}:{port}"

    def add(self, path: str, route: Route) -> str:
        self.routes[path] = route
        return self.base + path

    def close(self) -> None:
        self._httpd.shutdown()
        self._httpd.server_close()
