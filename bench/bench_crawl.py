"""A crawl of 500 loopback pages with CrawlBaseSpider, beside the same crawl written directly on
Scrapy's crawl spider (bench/crawl_peer.py), each in its own child process.

The site: a start page links one hub page (both rendered by Chromium, each with its fixed 5 s
wait); the hub links 500 pages that are fetched over plain HTTP, each linking its two
neighbours and the hub. Reported: pages per second over the reports of the plain pages (the
fixed browser waits left out), the whole crawl's wall time, and the peak resident memory of the
crawl process (the browser's own processes not included), for both, and their ratios.

    PYTHONPATH=build/dev:platform python bench/bench_crawl.py [pages]
"""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "downloader" / "html"))

from crawling import Site, browser_settings, run_crawl  # noqa: E402

OURS = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider:CrawlBaseSpider"
PEER = "crawl_peer:PeerSpider"


def build(site: Site, pages: int) -> None:
    site.html("/", "/hub")
    site.html("/hub", *(f"/p/{i}" for i in range(pages)))
    for i in range(pages):
        words = " ".join(f"word{j}" for j in range(200))
        site.html(f"/p/{i}", f"/p/{(i + 1) % pages}", f"/p/{(i - 1) % pages}", "/hub", text=words)


def main() -> None:
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    site = Site()
    build(site, pages)
    options = {"start_urls": [site.url("/")], "custom_settings": browser_settings()}
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for label, spider in (("CrawlBaseSpider", OURS), ("Scrapy directly", PEER)):
            crawl = run_crawl(spider, options, cwd=Path(tmp) / label.replace(" ", "_"), timeout=600, summary=True,
                              extra_paths=[str(HERE)])
            assert crawl.summary["count"] == pages + 1, crawl.summary  # the hub and every page
            rate = (crawl.summary["count"] - 1) / crawl.report_span
            results[label] = (rate, crawl.seconds, crawl.peak_rss_kb)
            print(f"{label:16s} {rate:8.1f} pages/s  crawl {crawl.seconds:6.2f} s  "
                  f"peak RSS {crawl.peak_rss_kb / 1024:6.1f} MiB")
    site.close()
    (ours, ours_s, ours_kb), (peer, peer_s, peer_kb) = results.values()
    print(f"ratio (ours / Scrapy directly): speed {ours / peer:.2f}x, wall time {ours_s / peer_s:.2f}x, "
          f"peak memory {ours_kb / peer_kb:.2f}x")


if __name__ == "__main__":
    main()
