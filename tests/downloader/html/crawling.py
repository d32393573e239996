"""Real crawls for the spider tests and the crawl benchmark.

``Site`` is an HTTP server on 127.0.0.1 whose pages a test scripts: body,
status and raw header lines (so a Content-Type can hold any bytes), an
optional stall that never ends, gzip bodies. Every request is recorded with
its headers, so a test tells browser fetches (Chromium's client hints) from
plain ones (Scrapy).

``run_crawl`` runs one spider class in a host's ``CrawlerProcess`` in a child
process (``crawl_child.py``), in its own process group, bounded in time: on
time-out the whole group (the browser included) is killed and the test
fails. What the spider reports to its callback, the crawl's finish reason
and some of its settings come back as a ``Crawl``.
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any

HERE = Path(__file__).resolve().parent
CHILD = HERE / "crawl_child.py"


def chromium_path() -> str:
    """Debian's chromium, which the setup installs (Playwright cannot fetch its own browser here)."""
    path = shutil.which("chromium") or shutil.which("chromium-browser")
    if path is None:
        raise RuntimeError("chromium is not installed: run scripts/setup.sh")
    return path


def browser_settings(**more: Any) -> dict[str, Any]:
    """A ``custom_settings`` option that starts Debian's chromium headless."""
    return {"PLAYWRIGHT_LAUNCH_OPTIONS": {"headless": True, "executable_path": chromium_path()}, **more}


@dataclass
class Page:
    body: bytes = b""
    content_type: bytes | None = b"text/html; charset=utf-8"
    status: int = 200
    headers: list[bytes] = field(default_factory=list)  # raw extra header lines
    stall: bool = False  # headers, then a body that never comes


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args: object) -> None:
        pass

    def do_GET(self) -> None:  # noqa: N802
        site: Site = self.server.site  # type: ignore[attr-defined]
        site.record(self.path, dict(self.headers.items()))
        page = site.pages.get(self.path)
        if page is None:
            page = Page(b"<html><body>missing</body></html>", status=404)
        head = [f"HTTP/1.1 {page.status} X".encode()]
        if page.content_type is not None:
            head.append(b"Content-Type: " + page.content_type)
        head += page.headers
        head.append(f"Content-Length: {len(page.body) + (1 if page.stall else 0)}".encode())
        try:
            # one write for head and body: two small writes on a kept-alive connection wait out
            # the peer's delayed acknowledgement
            self.wfile.write(b"\r\n".join(head) + b"\r\n\r\n" + (b"" if page.stall else page.body))
            if page.stall:
                self.wfile.flush()
                site.closing.wait()
        except (BrokenPipeError, ConnectionResetError):
            pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256  # a crawl opens many connections at once; a full backlog drops SYNs


class Site:
    def __init__(self) -> None:
        self.pages: dict[str, Page] = {}
        self.requests: list[tuple[str, dict[str, str]]] = []
        self.closing = threading.Event()
        self._lock = threading.Lock()
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.site = self  # type: ignore[attr-defined]
        self.port = self._server.server_address[1]
        self.root = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def url(self, path: str) -> str:
        return self.root + path

    def add(self, path: str, body: bytes | str = b"", **kwargs: Any) -> str:
        self.pages[path] = Page(body.encode() if isinstance(body, str) else body, **kwargs)
        return self.url(path)

    def html(self, path: str, *links: str, text: str = "", script: str = "") -> str:
        anchors = "".join(f'<a href="{link}">{link}</a> ' for link in links)
        tag = f"<script>{script}</script>" if script else ""
        return self.add(path, f"<html><head><title>{path}</title></head><body><p>{text or path}</p>{anchors}"
                              f"{tag}</body></html>")

    def record(self, path: str, headers: dict[str, str]) -> None:
        with self._lock:
            self.requests.append((path, headers))

    def fetches(self, path: str) -> list[dict[str, str]]:
        """The headers of every request for the path."""
        with self._lock:
            return [headers for p, headers in self.requests if p == path]

    def by_browser(self, path: str) -> bool:
        """Whether the path was fetched, every time by Chromium (its client hints) rather than over
        Scrapy's plain HTTP."""
        fetches = self.fetches(path)
        return bool(fetches) and all("sec-ch-ua" in {k.lower() for k in h} for h in fetches)

    def reset(self) -> None:
        with self._lock:
            self.requests.clear()

    def close(self) -> None:
        self.closing.set()
        self._server.shutdown()
        self._server.server_close()


@dataclass
class Report:
    url: str
    kind: str  # "bytes", "str" or "error"
    value: Any  # the bytes, the text, or (error type name, error text)


@dataclass
class Crawl:
    reports: list[Report]
    log: str
    finish_reason: str | None
    settings: dict[str, Any]
    peak_rss_kb: int
    seconds: float
    summary: dict[str, Any] | None = None
    report_span: float = 0.0  # seconds from the first report to the last (summary crawls)

    def items(self, url: str) -> list[Report]:
        return [r for r in self.reports if r.url == url]

    @property
    def urls(self) -> list[str]:
        return [r.url for r in self.reports]


class CrawlTimeout(AssertionError):
    pass


def run_crawl(spider: str, options: dict[str, Any], *, cwd: Path, timeout: float = 120,
              raise_on: list[str] | None = None, settings_of_interest: list[str] | None = None,
              summary: bool = False, extra_paths: list[str] = ()) -> Crawl:
    """Runs ``spider`` ("module:Class") with the JSON-able ``options`` (the callback is added) in a
    child's ``CrawlerProcess`` with working directory ``cwd``. The callback raises for the first
    report of each URL listed in ``raise_on``. With ``summary`` the reports are only counted
    (``Crawl.summary``: count, per item type, first and last URL). Bounded by ``timeout``
    seconds: on time-out the child's process group is killed and CrawlTimeout raised. The child
    imports from this process's PYTHONPATH, after ``extra_paths``."""
    cwd.mkdir(parents=True, exist_ok=True)
    out = cwd / ".crawl-result.jsonl"
    job = cwd / ".crawl-job.json"
    log = cwd / ".crawl.log"
    out.unlink(missing_ok=True)
    job.write_text(json.dumps({"spider": spider, "options": options, "out": str(out), "raise_on": raise_on or [],
                                "settings": settings_of_interest or [],
                                "summary": summary}))
    paths = [os.path.abspath(p) for p in (*extra_paths, *os.environ.get("PYTHONPATH", "").split(os.pathsep)) if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    with open(log, "wb") as log_file:
        proc = subprocess.Popen([sys.executable, str(CHILD), str(job)], cwd=cwd, stdout=log_file,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                                start_new_session=True)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise CrawlTimeout(f"the crawl did not end within {timeout} s; log:\n{log.read_text()[-4000:]}")
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # a browser left behind
            except ProcessLookupError:
                pass
    text = log.read_text(errors="replace")
    lines = out.read_text().splitlines() if out.exists() else []
    if proc.returncode != 0 or not lines or json.loads(lines[-1]).get("end") is None:
        raise AssertionError(f"the crawl process failed ({proc.returncode}); log:\n{text[-4000:]}")
    reports, end = [], {}
    for line in lines:
        record = json.loads(line)
        if "end" in record:
            end = record["end"]
            continue
        value = record["value"]
        if record["kind"] == "bytes":
            value = base64.b64decode(value)
        elif record["kind"] == "error":
            value = tuple(value)
        reports.append(Report(record["url"], record["kind"], value))
    return Crawl(reports, text, end.get("finish_reason"), end.get("settings", {}), end.get("peak_rss_kb", 0),
                 end.get("seconds", 0.0), end.get("summary"),
                 end.get("report_span", 0.0))
