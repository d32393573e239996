"""The page downloader package: its exports and what importing it loads."""

from __future__ import annotations

import subprocess
import sys


def test_exports_and_import_time_work():
    code = (
        "import sys, vorn_tavrine.downloader.html as h\n"
        "print(h.__all__)\n"
        "[getattr(h, n) for n in h.__all__]\n"
        "print(h.utils is sys.modules['vorn_tavrine.downloader.html.utils'])\n"
        "print(all(m in sys.modules for m in ('firecrawl', 'playwright.sync_api', 'requests', 'html_to_markdown',"
        " 'billiard', 'scrapy', 'vorn_tavrine.downloader.html.scraper.scraper.spiders')))\n"
        "print([getattr(h, n).__module__ for n in h.__all__[:4]])\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    exports, utils_ok, loaded, modules = out.splitlines()
    assert exports == "['HTMLDownloader', 'RequestsDownloader', 'HTMLFirecrawlDownloader', 'PlaywrightDownloader', 'utils']"
    assert utils_ok == "True" and loaded == "True"
    assert modules == str([f"vorn_tavrine.downloader.html.{m}" for m in
                           ("html_downloader", "requests_downloader", "firecrawl_downloader", "playwright_downloader")])
