"""Loopback HTTP and HTTPS servers for the downloader router's HEAD probe.

Every answer is described by the request's own query: `ct` and `cd` give the
Content-Type and Content-Disposition headers (absent when not asked for),
`status` the status code, `to` a redirect target and `delay` seconds to wait
before answering. The TLS server's certificate is made with openssl.
"""

from __future__ import annotations

import os
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import pytest


class _Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):  # keep the test output clean
        pass

    def do_HEAD(self):
        self.server.requests.append((self.command, self.path))
        query = {k: v[0] for k, v in parse_qs(urlsplit(self.path).query, keep_blank_values=True).items()}
        if "delay" in query:
            time.sleep(float(query["delay"]))
        if urlsplit(self.path).path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.end_headers()
            return
        status = int(query.get("status", 302 if "to" in query else 200))
        self.send_response(status)
        if "to" in query:
            self.send_header("Location", query["to"])
        if "ct" in query:
            self.send_header("Content-Type", query["ct"])
        if "cd" in query:
            self.send_header("Content-Disposition", query["cd"])
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_HEAD


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context=None):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.requests = []
        if context is not None:
            self.socket = context.wrap_socket(self.socket, server_side=True)

    def handle_error(self, request, client_address):  # failed handshakes are part of the tests
        pass


def _serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


@pytest.fixture(autouse=True)
def _no_proxy_or_ca_settings(monkeypatch):
    """The probe must reach the loopback servers directly and trust only what a test gives it."""
    for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy",
                 "no_proxy", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture(scope="session")
def http_server():
    server = _Server()
    _serve(server)
    yield server, f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def _make_certificate(folder, name):
    key, cert = folder / f"{name}.key", folder / f"{name}.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
         "-days", "2", "-subj", f"/CN={name}", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, capture_output=True,
    )
    return key, cert


@pytest.fixture(scope="session")
def tls_server(tmp_path_factory):
    """(server, base URL, the server's certificate file, an unrelated certificate file)."""
    folder = tmp_path_factory.mktemp("tls")
    key, cert = _make_certificate(folder, "loopback")
    _, other = _make_certificate(folder, "other")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = _Server(context)
    _serve(server)
    yield server, f"https://127.0.0.1:{server.server_address[1]}", str(cert), str(other)
    server.shutdown()
    server.server_close()


@pytest.fixture
def closed_port():
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return port


@pytest.fixture(scope="session")
def file_server():
    """The scriptable loopback server the downloader tests use (tests/servers/file_server.py)."""
    import sys
    from pathlib import Path

    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "servers"))
    from file_server import FileServer

    server = FileServer()
    yield server
    server.close()
