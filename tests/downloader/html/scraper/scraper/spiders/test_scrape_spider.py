"""ScrapeSpider: its settings and hand-over in process, then real crawls of a
scripted loopback site."""

from __future__ import annotations

import logging

import pytest
from scrapy.crawler import Crawler
from scrapy.http import HtmlResponse, Request, Response
from scrapy.spiders import Spider

from crawling import Site, run_crawl
from vorn_tavrine.downloader.html.scraper.scraper.spiders import ScrapeSpider

SPIDER = "vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider:ScrapeSpider"
PAGE = b"<html><body><p>Halo</p></body></html>"


def test_class_and_options():
    assert issubclass(ScrapeSpider, Spider) and ScrapeSpider.name == "scrape_spider"
    assert ScrapeSpider.custom_settings == {
        "LOG_LEVEL": "INFO", "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100, "DNS_TIMEOUT": 180, "RETRY_TIMES": 2, "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files"}
    bare = ScrapeSpider()
    assert (bare.start_urls, bare.allowed_domains, bare.callback, bare.removed_components) == ([], [], None, None)
    other = ScrapeSpider()
    assert other.start_urls is not bare.start_urls
    spider = ScrapeSpider(start_urls=["http://a/"], allowed_domains=["a"], callback=print, removed_components=["x"],
                          spider_type=ScrapeSpider)
    assert spider.spider_type is ScrapeSpider and spider.removed_components == ["x"]


@pytest.mark.parametrize(("content_type", "html"), [
    (b"text/html; charset=utf-8", True),
    (b"Text/HTML", True),
    (b"TEXT/HTML;charset=ISO-8859-1", True),
    (b"application/pdf", False),
    (b"application/xhtml+xml", False),
    (b"text/plain", False),
    (None, False),
])
def test_content_types(content_type, html, caplog):
    seen = []
    spider = ScrapeSpider(callback=lambda url, item: seen.append((url, item)))
    headers = {} if content_type is None else {"Content-Type": content_type}
    spider.parse(Response("http://h/final", body=PAGE, headers=headers, request=Request("http://h/")))
    assert seen == [("http://h/final", PAGE if html else b"")]
    assert caplog.records == []


def test_an_unreadable_header_is_reported_as_the_error(caplog):
    seen = []
    spider = ScrapeSpider(callback=lambda url, item: seen.append((url, item)))
    spider.parse(HtmlResponse("http://h/", body=PAGE, headers={"Content-Type": b"text/html\xff"}))
    ((url, error),) = seen
    assert isinstance(error, UnicodeDecodeError)
    (record,) = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert record.getMessage().startswith("Error parsing response: ") and record.exc_info is None


def test_caller_settings_win_at_spider_priority():
    crawler = Crawler(ScrapeSpider)
    spider = ScrapeSpider.from_crawler(crawler, custom_settings={"RETRY_TIMES": 0})
    assert spider.settings.getint("RETRY_TIMES") == 0
    assert spider.settings.getpriority("RETRY_TIMES") == 30  # "spider"
    assert ScrapeSpider.from_crawler(Crawler(ScrapeSpider)).settings.getint("RETRY_TIMES") == 2


def test_a_real_crawl(site: Site, tmp_path):
    page = site.add("/s/page", PAGE)
    pdf = site.add("/s/doc", b"%PDF-1.4", content_type=b"application/pdf")
    upper = site.add("/s/upper", PAGE, content_type=b"Text/HTML")
    final = site.add("/s/final", PAGE)
    moved = site.add("/s/moved", b"", status=302, headers=[f"Location: {final}".encode()])
    missing_host = "http://127.0.0.1:1/unreachable"
    crawl = run_crawl(SPIDER, {"start_urls": [page, pdf, upper, moved, missing_host],
                               "custom_settings": {"RETRY_TIMES": 0}}, cwd=tmp_path)
    got = {r.url: r.value for r in crawl.reports}
    assert got == {page: PAGE, pdf: b"", upper: PAGE, final: PAGE}
    assert crawl.finish_reason == "finished"


def test_no_start_urls_make_no_request(site: Site, tmp_path):
    site.reset()
    crawl = run_crawl(SPIDER, {}, cwd=tmp_path)
    assert crawl.reports == [] and site.requests == []
