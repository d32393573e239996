"""HTMLDownloader: every fetch a real crawl in a billiard child against a
loopback site; the URL check, failures, Markdown, options and link lists."""

from __future__ import annotations

import gzip
import json
import logging
import re
from pathlib import Path

import pytest

from capped import GIB, assert_survives, run_capped
from crawling import Site
from vorn_tavrine.downloader import BaseDownloader
from vorn_tavrine.downloader.html import html_downloader as module
from vorn_tavrine.downloader.html.exception import ItemScrapeFailedException
from vorn_tavrine.downloader.html.html_downloader import HTMLDownloader
from vorn_tavrine.downloader.html.scraper.scraper.spiders import CrawlBaseSpider, ScrapeSpider

QUIET = {"connectivity_check_url": None, "custom_settings": {"LOG_LEVEL": "ERROR", "RETRY_TIMES": 0}}
PAGE = "<html><body><h1>Judul</h1><p>Halo dunia</p></body></html>"


def read(path):
    return json.loads(Path(path).read_text(encoding="utf-8"))


class FakeExecutor:
    """Stands in for the executor where only the downloader's own handling is looked at."""
    pairs: list = []
    seen: list = []

    def __init__(self, urls, **options):
        FakeExecutor.seen.append((urls, options))

    def get_url_content_pairs(self):
        return list(FakeExecutor.pairs)


@pytest.fixture
def fake(monkeypatch):
    FakeExecutor.pairs, FakeExecutor.seen = [], []
    monkeypatch.setattr(module, "WebScraperExecutor", FakeExecutor)
    return FakeExecutor


def test_construction():
    d = HTMLDownloader(include_markdown=True)
    assert isinstance(d, BaseDownloader) and list(vars(d)) == ["kwargs", "logger"]
    assert d.kwargs == {"include_markdown": True} and d.logger.name == "HTMLDownloader"
    assert (HTMLDownloader.URL_INDEX, HTMLDownloader.CONTENT_INDEX) == (0, 1)


@pytest.mark.parametrize("source", ["host/path", "https://", "file:///etc/passwd", "file://host/etc/passwd",
                                    "ftp://host/x", ""])
def test_invalid_sources_start_no_crawl(fake, tmp_path, source):
    with pytest.raises(ItemScrapeFailedException, match="The provided source does not appear to be a valid URL."):
        HTMLDownloader().download(source, str(tmp_path))
    assert fake.seen == []


def test_download_outcomes(fake, tmp_path):
    d = HTMLDownloader(**QUIET)
    with pytest.raises(ItemScrapeFailedException, match=r"^Failed to download web content\.$"):
        d.download("http://h/a", str(tmp_path))
    fake.pairs = [("http://h/final", ValueError("boom"))]
    with pytest.raises(ItemScrapeFailedException, match="Failed to download web content from http://h/final due to boom"):
        d.download("http://h/a", str(tmp_path))
    assert list(tmp_path.iterdir()) == []
    fake.pairs = [("http://h/final", PAGE.encode()), ("http://h/other", b"<p>x</p>")]
    (path,) = d.download("http://h/a", str(tmp_path))
    assert read(path)["element_metadata"]["source"] == "http://h/final"
    assert len(list(tmp_path.iterdir())) == 1
    assert fake.seen[-1][0] == "http://h/a" and "spider_type" not in fake.seen[-1][1]


def test_multi_page_failures_are_logged_and_skipped(fake, tmp_path, caplog):
    fake.pairs = [("http://h/a", RuntimeError("x")), ("http://h/b", OSError("y"))]
    assert HTMLDownloader().download_from_multiple_urls(["http://h/a", "http://h/b"], str(tmp_path)) == []
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert warnings == ["Failed to download web content from http://h/a: x",
                        "Failed to download web content from http://h/b: y"]


def test_markdown_and_decoding(fake, tmp_path):
    d = HTMLDownloader(include_markdown=True)
    latin = '<meta charset="iso-8859-1"><h2>Caf\xe9</h2>'.encode("latin-1")
    fake.pairs = [("http://h/a", latin), ("http://h/b", b"<p>caf\xe9</p>")]
    paths = d.download_from_multiple_urls(["http://h/a", "http://h/b"], str(tmp_path / "out"))
    saved = {read(p)["element_metadata"]["source"]: read(p) for p in paths}
    assert list(saved["http://h/a"]) == ["element_metadata", "content", "markdown"]
    assert "Café" in saved["http://h/a"]["content"] and saved["http://h/a"]["markdown"].strip() == "## Café"
    assert saved["http://h/b"]["content"] == "<p>caf\ufffd</p>"
    fake.pairs = [("http://h/c", b"<p>c</p>")]
    (path,) = d.download("http://h/c", str(tmp_path), include_markdown=False)
    assert list(read(path)) == ["element_metadata", "content"]
    assert d.kwargs == {"include_markdown": True}


def test_spider_choice(fake, tmp_path):
    class Mine(ScrapeSpider):
        name = "mine"
    HTMLDownloader().download_crawl("http://h/", str(tmp_path))
    assert fake.seen[-1][0] == ["http://h/"] and fake.seen[-1][1]["spider_type"] is CrawlBaseSpider
    HTMLDownloader(spider_type=Mine).download_sitemap("http://h/sitemap.xml", str(tmp_path))
    assert fake.seen[-1][1]["spider_type"] is Mine
    HTMLDownloader(spider_type=Mine).download_crawl(["http://h/"], str(tmp_path), spider_type=CrawlBaseSpider)
    assert fake.seen[-1][1]["spider_type"] is CrawlBaseSpider


def test_sitemap_links(fake, tmp_path):
    fake.pairs = [("http://h/a", "link"), ("http://h/b", b"error link")]
    HTMLDownloader(include_markdown=True).download_sitemap_links("http://h/sitemap.xml", str(tmp_path))
    (path,) = tmp_path.iterdir()
    assert re.fullmatch(r"\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_sitemap_links\.txt", path.name)
    assert path.read_text(encoding="utf-8") == "http://h/a\nhttp://h/b"
    with pytest.raises(FileNotFoundError):
        HTMLDownloader().download_sitemap_links("http://h/sitemap.xml", str(tmp_path / "missing"))


def test_real_crawls(site: Site, tmp_path):
    page = site.add("/hd/page", PAGE)
    other = site.add("/hd/other", PAGE.replace("Halo", "Selamat"))
    pdf = site.add("/hd/doc", b"%PDF", content_type=b"application/pdf")
    d = HTMLDownloader(**QUIET)
    (path,) = d.download(page, str(tmp_path / "one"))
    assert "Halo dunia" in read(path)["content"]
    paths = d.download_from_multiple_urls([page, other, pdf, "http://127.0.0.1:1/x"], str(tmp_path / "many"))
    assert sorted(read(p)["element_metadata"]["source"] for p in paths) == sorted([page, other])
    with pytest.raises(ItemScrapeFailedException, match=r"^Failed to download web content\.$"):
        d.download(pdf, str(tmp_path / "pdf"))


def test_a_page_past_the_size_limit_fails_clearly_at_the_cost_of_the_limit(site: Site, tmp_path):
    """1 MiB of gzip that inflates to 1 GiB, and a plain body past the limit: each refused by the crawl once
    MAX_PAGE_SIZE (8 MiB here) is passed, with an error that says so; the crawl's child never holds much
    more than the limit."""
    member = gzip.compress(bytes(1 << 20), 9)
    bomb = site.add("/hd/bomb", member * 1024, headers=[b"Content-Encoding: gzip"])
    big = site.add("/hd/big", b"<html>" + b"a" * (9 << 20))
    small = site.add("/hd/small", PAGE)
    result = run_capped(f"""
        import resource
        from vorn_tavrine.downloader.html.html_downloader import HTMLDownloader
        from vorn_tavrine.downloader.html.utils import web_utils
        web_utils.MAX_PAGE_SIZE = 8 << 20
        d = HTMLDownloader(**{QUIET!r})
        for url in [{bomb!r}, {big!r}, {small!r}]:
            try:
                print(len(d.download(url, {str(tmp_path)!r})))
            except Exception as error:
                print(type(error).__name__, error)
        print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss >> 10)
    """, timeout=180, memory=2 * GIB)
    assert_survives(result)
    *lines, peak_mib = result.stdout.splitlines()
    assert lines == [
        f"ItemScrapeFailedException Failed to download web content from {url} due to The page at {url} is larger "
        "than 8388608 bytes once decoded (web_utils.MAX_PAGE_SIZE, the crawl's DOWNLOAD_MAXSIZE)"
        for url in (bomb, big)] + ["1"], result.stderr[-3000:]
    assert int(peak_mib) < 400
