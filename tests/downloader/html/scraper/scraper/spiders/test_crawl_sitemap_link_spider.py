"""CrawlSitemapLinkSpider: its steps in process, then real crawls over plain HTTP in both modes,
and over a sitemap of a million URLs and a robots.txt of 10 MB."""

from __future__ import annotations

import gzip
import logging

import pytest
from scrapy.crawler import Crawler
from scrapy.http import HtmlResponse, Request

from crawling import Site, run_crawl
from vorn_tavrine.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider, CrawlSitemapSpider

SPIDER = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider:CrawlSitemapLinkSpider"

CLASS_SETTINGS = {
    "LOG_LEVEL": "INFO",
    "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
    "CONCURRENT_REQUESTS": 100,
    "AUTOTHROTTLE_ENABLED": True,
    "AUTOTHROTTLE_TARGET_CONCURRENCY": 3,
    "DNS_TIMEOUT": 180,
    "RETRY_TIMES": 2,
    "TWISTED_REACTOR": "twisted.internet.asyncioreactor.AsyncioSelectorReactor",
    "FEED_EXPORT_ENCODING": "utf-8",
    "ROBOTSTXT_OBEY": False,
}


def urlset(*locs: str) -> bytes:
    entries = "".join(f"<url><loc>{loc}</loc></url>" for loc in locs)
    return f'<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">{entries}</urlset>'.encode()


def index(*locs: str) -> bytes:
    entries = "".join(f"<sitemap><loc>{loc}</loc></sitemap>" for loc in locs)
    return f'<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">{entries}</sitemapindex>'.encode()


def entries(*locs: str):
    return iter([{"loc": loc} for loc in locs])


def page(url: str, body: bytes = b"<p>x</p>") -> HtmlResponse:
    return HtmlResponse(url, body=body, headers={"Content-Type": "text/html"}, request=Request(url))


@pytest.fixture
def reports():
    return []


def test_class():
    assert issubclass(CrawlSitemapLinkSpider, CrawlSitemapSpider)
    assert CrawlSitemapLinkSpider.name == "crawl_sitemap_link_spider"
    assert CrawlSitemapLinkSpider.custom_settings == CLASS_SETTINGS
    assert list(CrawlSitemapLinkSpider.custom_settings) == list(CLASS_SETTINGS)


def test_listing_mode_reports_urls_and_requests_nothing(reports):
    class Rules(CrawlSitemapLinkSpider):
        sitemap_rules = [("/docs/", "parse")]

    spider = Rules(callback=lambda url, item: reports.append((url, item)))
    assert list(spider._parse_urlset(entries("http://a/docs/1", "http://a/blog/2", "http://a/docs/3"))) == []
    assert reports == [("http://a/docs/1", "link"), ("http://a/docs/3", "link")]


def test_listing_mode_stops_at_a_failing_callback(reports):
    def callback(url, item):
        reports.append(url)
        if url.endswith("/2"):
            raise RuntimeError("full")

    spider = CrawlSitemapLinkSpider(callback=callback)
    with pytest.raises(RuntimeError):
        list(spider._parse_urlset(entries("http://a/1", "http://a/2", "http://a/3")))
    assert reports == ["http://a/1", "http://a/2"]


def test_following_mode_requests_pages_plainly(reports):
    spider = CrawlSitemapLinkSpider(callback=lambda url, item: reports.append(url), is_follow_page=True)
    requests = list(spider._parse_urlset(entries("http://a/1", "http://a/2")))
    assert [r.url for r in requests] == ["http://a/1", "http://a/2"] and reports == []
    assert all(r.callback == spider.parse and r.meta == {} for r in requests)
    body = b'<a href="http://a/x">x</a><a href="/rel">r</a><a href="//a/p">p</a><a href="mailto:m@a">m</a>'
    follow = list(spider.parse(page("http://a/1", body)))
    assert reports == ["http://a/1"]
    assert [(r.url, r.meta, r.callback) for r in follow] == [("http://a/x", {}, spider.parse)]


def test_handle_response_marks_pages_and_failures(caplog):
    calls = []

    def callback(url, item):
        calls.append(item)
        if len(calls) == 1:
            raise ValueError("nope")

    spider = CrawlSitemapLinkSpider(callback=callback)
    with caplog.at_level(logging.ERROR, logger="crawl_sitemap_link_spider"):
        spider._handle_response(page("http://a/p"))
    assert calls == [b"link", b"error link"]
    assert [r.getMessage() for r in caplog.records] == ["Failed to parse: http://a/p", "Failed to parse: nope"]
    spider._handle_response(page("http://a/q", body=b"\x00not html"))
    assert calls[-1] == b"link"
    with pytest.raises(TypeError):
        CrawlSitemapLinkSpider()._handle_response(page("http://a/p"))  # no callback: the second call fails too


def test_from_crawler_log_options_win_over_custom_settings():
    crawler = Crawler(CrawlSitemapLinkSpider)
    CrawlSitemapLinkSpider.from_crawler(crawler, custom_settings={"LOG_LEVEL": "DEBUG", "RETRY_TIMES": 0},
                                        LOG_LEVEL="ERROR", LOG_FILE="crawl.log")
    assert crawler.settings["LOG_LEVEL"] == "ERROR" and crawler.settings["LOG_FILE"] == "crawl.log"
    assert crawler.settings.getint("RETRY_TIMES") == 0
    assert crawler.settings.getdict("DOWNLOAD_HANDLERS") == {}  # Scrapy's own handlers, no browser
    assert crawler.settings.getbool("ROBOTSTXT_OBEY") is False
    plain = Crawler(CrawlSitemapLinkSpider)
    CrawlSitemapLinkSpider.from_crawler(plain)
    assert plain.settings["LOG_LEVEL"] == "INFO" and not plain.settings.get("LOG_FILE")


# ------------------------------------------------------------- real crawls --

@pytest.fixture(scope="module")
def sitemaps(site: Site) -> list[str]:
    """robots.txt -> index -> nested index -> gzipped URL set, and a second URL set; returns the listed
    URLs in sitemap order."""
    pages = [site.url(f"/page-{i}") for i in range(6)]
    site.add("/robots.txt", f"User-agent: *\nDisallow: /\nSitemap: {site.url('/index.xml')}\nSitemap: /second.xml\n",
             content_type=b"text/plain")
    site.add("/index.xml", index(site.url("/nested.xml")), content_type=b"application/xml")
    site.add("/nested.xml", index(site.url("/pages.xml.gz"), site.url("/nested.xml")),
             content_type=b"application/xml")
    site.add("/pages.xml.gz", gzip.compress(urlset(*pages[:4])), content_type=b"application/gzip")
    site.add("/second.xml", urlset(pages[4], pages[5], pages[0], site.url("/report")),
             content_type=b"application/xml")
    for i, url in enumerate(pages):
        site.html(f"/page-{i}", site.url(f"/linked-{i}"), f"/relative-{i}", "mailto:x@y.z")
        site.html(f"/linked-{i}")
    site.add("/report", b"%PDF-1.4 " + b"\x00" * 64, content_type=b"application/pdf")
    return pages + [site.url("/report")]


def test_listing_crawl_reports_every_listed_url_and_fetches_no_page(site: Site, sitemaps, tmp_path):
    site.reset()
    crawl = run_crawl(SPIDER, {"sitemap_urls": [site.url("/robots.txt")]}, cwd=tmp_path, timeout=60)
    assert crawl.finish_reason == "finished"
    assert all(r.kind == "str" and r.value == "link" for r in crawl.reports)
    first, second = crawl.urls[:4], crawl.urls[4:]
    if first[0] != sitemaps[0]:  # the two sitemaps of robots.txt may come back in either order
        first, second = crawl.urls[4:], crawl.urls[:4]
    assert first == sitemaps[:4] and second == [sitemaps[4], sitemaps[5], sitemaps[0], sitemaps[6]]
    fetched = {path for path, _ in site.requests}
    assert fetched == {"/robots.txt", "/index.xml", "/nested.xml", "/pages.xml.gz", "/second.xml"}
    assert all(not site.by_browser(path) for path in fetched)
    assert len(site.fetches("/nested.xml")) == 1  # it lists itself


def test_following_crawl_fetches_and_reports_pages_and_their_absolute_links(site: Site, sitemaps, tmp_path):
    site.reset()
    crawl = run_crawl(SPIDER, {"sitemap_urls": [site.url("/robots.txt")], "is_follow_page": True,
                               "LOG_LEVEL": "INFO"}, cwd=tmp_path, timeout=60, raise_on=[site.url("/page-1")])
    expected = set(sitemaps) | {site.url(f"/linked-{i}") for i in range(6)}
    assert set(crawl.urls) == expected and crawl.finish_reason == "finished"
    marks = {url: [(r.kind, r.value) for r in crawl.items(url)] for url in expected}
    assert marks[site.url("/page-1")] == [("bytes", b"link"), ("bytes", b"error link")]
    assert marks[site.url("/report")] == [("bytes", b"link")]  # no content check
    assert all(m == [("bytes", b"link")] for u, m in marks.items() if not u.endswith("/page-1"))
    assert not any(path.startswith("/relative") for path, _ in site.requests)
    assert not any(site.by_browser(f"/page-{i}") for i in range(6))
    assert crawl.log.count(f"Failed to parse: {site.url('/page-1')}") == 1
    assert f"Failed to parse: callback refused {site.url('/page-1')}" in crawl.log


def test_a_million_urls_are_listed_in_one_bounded_crawl(site: Site, tmp_path):
    count = 1_000_000
    body = urlset(*(f"{site.root}/item/{i}" for i in range(count)))
    site.add("/huge.xml.gz", gzip.compress(body, compresslevel=1), content_type=b"application/gzip")
    crawl = run_crawl(SPIDER, {"sitemap_urls": [site.url("/huge.xml.gz")]}, cwd=tmp_path, timeout=240,
                      summary=True)
    assert crawl.summary == {"count": count, "kinds": {"str": count}, "first": f"{site.root}/item/0",
                             "last": f"{site.root}/item/{count - 1}"}
    assert crawl.finish_reason == "finished"
    assert crawl.peak_rss_kb < 1_000_000  # the entries are walked one by one, not gathered


def test_a_ten_megabyte_robots_txt_is_read_to_its_sitemap_line(site: Site, tmp_path):
    rules = "".join(f"Disallow: /private/{i}\n" for i in range(500_000))
    body = f"User-agent: *\n{rules}Sitemap: {site.url('/tail.xml')}\n".encode()
    assert len(body) > 10_000_000
    site.add("/big/robots.txt", body, content_type=b"text/plain")
    site.add("/tail.xml", urlset(site.url("/after-big")), content_type=b"application/xml")
    crawl = run_crawl(SPIDER, {"sitemap_urls": [site.url("/big/robots.txt")]}, cwd=tmp_path, timeout=120)
    assert [(r.url, r.value) for r in crawl.reports] == [(site.url("/after-big"), "link")]
