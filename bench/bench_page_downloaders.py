"""Page downloaders over loopback pages: python bench/bench_page_downloaders.py [pages] [repeats].

`RequestsDownloader` over `pages` pages (default 200) of a loopback HTTP
server, against requests driven directly on the same pages (one session, GET,
decode, the JSON written plainly, and written with `save_to_json`, which
replaces the file atomically and syncs it): pages per second and the ratios.
Then `PlaywrightDownloader` over the same pages (`browser_pages`, default
the same number), which starts a driver and Chromium per call, against
Playwright driven directly: a browser per page as the downloader does, and
one browser for all pages. Playwright cannot fetch its own browser here, so
Debian's chromium is launched (`CHROMIUM` or the one on the PATH).

    python bench/bench_page_downloaders.py [pages] [repeats] [browser_pages]
"""

from __future__ import annotations

import json
import os
import shutil
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import requests  # noqa: E402

from timing import best_of  # noqa: E402
from vorn_tavrine.downloader.html.requests_downloader import RequestsDownloader  # noqa: E402
from vorn_tavrine.utils.file_utils import save_to_json  # noqa: E402

BODY = ("<html><head><meta charset='utf-8'><title>Halaman</title></head><body>"
        + "<p>Bank wajib menyampaikan laporan kepada OJK setiap bulan.</p>" * 200 + "</body></html>").encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)


def serve():
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, f"http://127.0.0.1:{httpd.server_address[1]}"


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    httpd, base = serve()
    urls = [f"{base}/page/{i}" for i in range(pages)]
    out = tempfile.mkdtemp(prefix="bench-pages-")

    downloader = RequestsDownloader()

    def ours():
        for url in urls:
            downloader.download(url, out)

    session = requests.Session()

    def direct():
        for i, url in enumerate(urls):
            response = session.get(url)
            response.raise_for_status()
            record = {"element_metadata": {"source": url}, "content": response.content.decode("utf-8", "replace")}
            Path(out, f"direct{i}.json").write_text(json.dumps(record, indent=4), encoding="utf-8")

    def direct_durable():
        for i, url in enumerate(urls):
            response = session.get(url)
            response.raise_for_status()
            record = {"element_metadata": {"source": url}, "content": response.content.decode("utf-8", "replace")}
            save_to_json(record, out, f"durable{i}")

    t_ours, _ = best_of(repeats, ours)
    t_direct, _ = best_of(repeats, direct)
    t_durable, _ = best_of(repeats, direct_durable)
    print(f"{pages} loopback pages of {len(BODY)} bytes, best of {repeats}")
    print(f"requests downloader:                 {pages / t_ours:8.0f} pages/s")
    print(f"requests directly, plain write:      {pages / t_direct:8.0f} pages/s   (ratio {t_ours / t_direct:.2f})")
    print(f"requests directly, save_to_json:     {pages / t_durable:8.0f} pages/s   (ratio {t_ours / t_durable:.2f})")
    browser_pages = int(sys.argv[3]) if len(sys.argv) > 3 else pages
    bench_playwright(urls[:browser_pages], out)
    httpd.shutdown()


def bench_playwright(urls: list[str], out: str) -> None:
    from playwright.sync_api import sync_playwright

    from vorn_tavrine.downloader.html import playwright_downloader
    from vorn_tavrine.downloader.html.playwright_downloader import PlaywrightDownloader

    executable = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")

    class Starter:
        def start(self):
            driver = sync_playwright().start()
            launch = driver.chromium.launch
            driver.chromium.launch = lambda **kw: launch(executable_path=executable, **kw)
            return driver

    playwright_downloader.sync_playwright = Starter
    downloader = PlaywrightDownloader(wait_until="load")

    def ours():
        for url in urls:
            downloader.download(url, out)

    def direct_per_page():
        for url in urls:
            with sync_playwright() as p:
                browser = p.chromium.launch(headless=True, executable_path=executable)
                page = browser.new_context().new_page()
                page.goto(url, wait_until="load", timeout=5000)
                page.content()
                browser.close()

    def direct_shared():
        with sync_playwright() as p:
            browser = p.chromium.launch(headless=True, executable_path=executable)
            page = browser.new_context().new_page()
            for url in urls:
                page.goto(url, wait_until="load", timeout=5000)
                page.content()
            browser.close()

    n = len(urls)
    t_ours, _ = best_of(1, ours)
    t_per_page, _ = best_of(1, direct_per_page)
    t_shared, _ = best_of(1, direct_shared)
    print(f"{n} pages in Chromium")
    print(f"playwright downloader:               {n / t_ours:8.1f} pages/s")
    print(f"playwright directly, browser a page: {n / t_per_page:8.1f} pages/s   (ratio {t_ours / t_per_page:.2f})")
    print(f"playwright directly, one browser:    {n / t_shared:8.1f} pages/s   (ratio {t_ours / t_shared:.2f})")


if __name__ == "__main__":
    main()
