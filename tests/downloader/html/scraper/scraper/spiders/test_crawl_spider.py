"""CrawlBaseSpider: its settings, rule, requests and page hand-over in process, then one real
crawl through Chromium and plain HTTP against a scripted site."""

from __future__ import annotations

import asyncio
import logging
from pathlib import Path
from types import SimpleNamespace

import pytest
from scrapy.crawler import Crawler
from scrapy.http import HtmlResponse, Request, Response, TextResponse
from scrapy.linkextractors import LinkExtractor
from scrapy.spiders import CrawlSpider, Rule
from scrapy_playwright.page import PageMethod

from crawling import Crawl, Site, browser_settings, run_crawl
from vorn_tavrine.downloader.html.scraper.scraper.spiders import CrawlBaseSpider

SPIDER = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider:CrawlBaseSpider"

CLASS_SETTINGS = {
    "LOG_LEVEL": "INFO",
    "DOWNLOAD_HANDLERS": {"http": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
                          "https": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"},
    "PLAYWRIGHT_LAUNCH_OPTIONS": {"headless": True},
    "TWISTED_REACTOR": "twisted.internet.asyncioreactor.AsyncioSelectorReactor",
    "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": 8,
    "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 180000,
    "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
    "CONCURRENT_REQUESTS": 100,
    "DNS_TIMEOUT": 180,
    "RETRY_TIMES": 2,
    "FEED_EXPORT_ENCODING": "utf-8",
    "FILE_DIRECTORY_NAME": "files",
    "DOWNLOAD_TIMEOUT": 180,
}


def collect(spider) -> list:
    async def run():
        return [request async for request in spider.start()]
    return asyncio.run(run())


def assert_rendered_meta(meta: dict) -> None:
    assert list(meta) == ["playwright", "playwright_page_methods"]
    assert meta["playwright"] is True
    (method,) = meta["playwright_page_methods"]
    assert isinstance(method, PageMethod)
    assert (method.method, method.args, method.kwargs) == ("wait_for_timeout", (5000,), {})


def page(url: str, content_type: bytes | None, body: bytes = b'<a href="/next">next</a>',
         cls: type[Response] = HtmlResponse) -> Response:
    headers = {} if content_type is None else {"Content-Type": content_type}
    return cls(url, body=body, headers=headers, request=Request(url))


# ------------------------------------------------------------------ class --

def test_class_attributes():
    assert issubclass(CrawlBaseSpider, CrawlSpider)
    assert CrawlBaseSpider.name == "crawl_spider"
    assert CrawlBaseSpider.custom_settings == CLASS_SETTINGS
    assert list(CrawlBaseSpider.custom_settings) == list(CLASS_SETTINGS)
    (rule,) = CrawlBaseSpider.rules
    assert isinstance(CrawlBaseSpider.rules, tuple) and isinstance(rule, Rule)
    assert (rule.callback, rule.process_request, rule.follow) == ("parse_web", "add_playwright", False)
    assert isinstance(rule.link_extractor, LinkExtractor) and rule.link_extractor.canonicalize is True


def test_constructor_keeps_every_option_and_defaults_callback():
    rules = (Rule(LinkExtractor(), callback="parse_web"),)
    spider = CrawlBaseSpider(start_urls=["http://a/"], allowed_domains=["a"], rules=rules, spider_type="x",
                             include_markdown=True)
    assert spider.start_urls == ["http://a/"] and spider.allowed_domains == ["a"]
    assert spider.rules is rules and spider._rules[0].callback == spider.parse_web
    assert (spider.spider_type, spider.include_markdown, spider.callback) == ("x", True, None)
    bare = CrawlBaseSpider()
    assert bare.start_urls == [] and bare.callback is None and not hasattr(bare, "allowed_domains")
    assert bare._rules[0].process_request == bare.add_playwright


def test_subclass_gets_its_own_steps_into_the_rule():
    class Mine(CrawlBaseSpider):
        def parse_web(self, response):
            return ()

    spider = Mine()
    assert spider._rules[0].callback == spider.parse_web


def test_start_gives_one_browser_request_per_url_in_order():
    spider = CrawlBaseSpider(start_urls=["http://a/1", "http://a/2"])
    requests = collect(spider)
    assert [r.url for r in requests] == ["http://a/1", "http://a/2"]
    for request in requests:
        assert request.callback is None and request.errback is None
        assert_rendered_meta(request.meta)
    assert requests[0].meta["playwright_page_methods"] is not requests[1].meta["playwright_page_methods"]
    assert collect(CrawlBaseSpider()) == []


def test_add_playwright_marks_the_same_request():
    spider = CrawlBaseSpider()
    request = Request("http://a/x", meta={"playwright": False, "rule": 0})
    assert spider.add_playwright(request, None) is request
    assert request.meta["rule"] == 0
    assert_rendered_meta({k: v for k, v in request.meta.items() if k != "rule"})


# --------------------------------------------------------------- hand-over --

@pytest.mark.parametrize(("content_type", "cls", "html"), [
    (b"text/html; charset=utf-8", HtmlResponse, True),
    (b"text/html", HtmlResponse, True),
    (b"TEXT/HTML", HtmlResponse, False),
    (None, HtmlResponse, False),
    (b"text/plain", TextResponse, False),
    (b"application/pdf", HtmlResponse, False),
])
def test_parse_web_reports_html_bodies_and_empty_bytes_otherwise(content_type, cls, html):
    reports = []
    spider = CrawlBaseSpider(callback=lambda url, item: reports.append((url, item)))
    response = page("http://a/p", content_type, cls=cls)
    follow = list(spider.parse_web(response))
    assert reports == [("http://a/p", response.body if html else b"")]
    assert [r.url for r in follow] == ["http://a/next"]  # links followed whatever the type
    assert follow[0].callback == spider.parse_web and follow[0].meta == {}


def test_content_type_that_is_not_utf8_is_reported_as_the_error(caplog):
    reports = []
    spider = CrawlBaseSpider(callback=lambda url, item: reports.append((url, item)))
    with caplog.at_level(logging.ERROR, logger="crawl_spider"):
        follow = list(spider.parse_web(page("http://a/p", b"text/html; charset=\xff")))
    ((url, error),) = reports
    assert url == "http://a/p" and isinstance(error, UnicodeDecodeError)
    assert [r.getMessage() for r in caplog.records] == [f"Failed to parse web: {error}"]
    assert [r.url for r in follow] == ["http://a/next"]


def test_failing_callback_is_called_again_with_its_error(caplog):
    calls = []

    def callback(url, item):
        calls.append((url, item))
        if len(calls) == 1:
            raise ValueError("store is full")

    spider = CrawlBaseSpider(callback=callback)
    with caplog.at_level(logging.ERROR, logger="crawl_spider"):
        follow = list(spider.parse_web(page("http://a/p", b"text/html")))
    assert [type(item) for _, item in calls] == [bytes, ValueError]
    assert calls[1][1] is not None and str(calls[1][1]) == "store is full"
    assert [r.getMessage() for r in caplog.records] == ["Failed to parse web: store is full"]
    assert len(follow) == 1


def test_second_failure_leaves_parse_web_and_no_link_is_followed(caplog):
    spider = CrawlBaseSpider()  # no callback: both calls fail
    with caplog.at_level(logging.ERROR, logger="crawl_spider"), pytest.raises(TypeError):
        spider.parse_web(page("http://a/p", b"text/html"))
    assert [r.getMessage().startswith("Failed to parse web: ") for r in caplog.records] == [True]


def test_follow_selected_urls_is_lazy_and_canonical():
    spider = CrawlBaseSpider()
    response = page("http://a/p", b"text/html",
                    body=b'<a href="/b?z=1&a=2">b</a><a href="/c#top">c</a><a href="/b?a=2&z=1">again</a>')
    follow = spider.follow_selected_urls(response)
    assert not isinstance(follow, (list, tuple))
    assert [r.url for r in follow] == ["http://a/b?a=2&z=1", "http://a/c"]


def test_only_http_and_https_links_are_followed():
    spider = CrawlBaseSpider()
    links = ["ftp://a:2121/f.txt", "file:///etc/passwd", "data:text/html,x", "mailto:x@a", "HTTPS://a/s", "/rel"]
    response = page("http://a/p", b"text/html", body="".join(f'<a href="{u}">x</a>' for u in links).encode())
    expected = ["https://a/s", "http://a/rel"]
    assert [r.url for r in spider.follow_selected_urls(response)] == expected
    (rule,) = CrawlBaseSpider.rules
    assert [link.url for link in rule.link_extractor.extract_links(response)] == expected


def test_from_crawler_writes_the_callers_settings_over_the_class_ones():
    crawler = Crawler(CrawlBaseSpider)
    spider = CrawlBaseSpider.from_crawler(crawler, start_urls=["http://a/"],
                                          custom_settings={"CONCURRENT_REQUESTS": 10, "LOG_LEVEL": "DEBUG"})
    assert spider.crawler is crawler and spider.settings is crawler.settings
    assert spider.start_urls == ["http://a/"] and spider.custom_settings == {"CONCURRENT_REQUESTS": 10,
                                                                              "LOG_LEVEL": "DEBUG"}
    assert crawler.settings.getint("CONCURRENT_REQUESTS") == 10 and crawler.settings["LOG_LEVEL"] == "DEBUG"
    assert crawler.settings.getpriority("CONCURRENT_REQUESTS") == crawler.settings.getpriority("DNS_TIMEOUT")
    for key in set(CLASS_SETTINGS) - {"CONCURRENT_REQUESTS", "LOG_LEVEL"}:
        value = crawler.settings[key]
        assert (value.copy_to_dict() if hasattr(value, "copy_to_dict") else value) == CLASS_SETTINGS[key], key
    untouched = Crawler(CrawlBaseSpider)
    CrawlBaseSpider.from_crawler(untouched)
    assert untouched.settings.getint("CONCURRENT_REQUESTS") == 100


class FakePage:
    def __init__(self, closed: bool = False) -> None:
        self.closed, self.closes = closed, 0

    def is_closed(self) -> bool:
        return self.closed

    async def close(self) -> None:
        self.closes += 1
        self.closed = True


@pytest.mark.parametrize(("meta", "closes"), [
    ({"playwright_page": FakePage()}, 1),
    ({"playwright_page": FakePage(closed=True)}, 0),
    ({}, 0),
])
def test_errback_closes_the_open_page_of_a_failed_request(meta, closes):
    failure = SimpleNamespace(request=Request("http://a/", meta=meta))
    assert asyncio.run(CrawlBaseSpider().errback(failure)) is None
    if "playwright_page" in meta:
        assert meta["playwright_page"].closes == closes


# -------------------------------------------------------------- real crawl --

def build_site(site: Site) -> None:
    script = "document.body.insertAdjacentHTML('beforeend', '<p>painted-' + 'by-script</p>')"
    other_host = f"http://localhost:{site.port}/elsewhere"
    site.html("/", "/painted", "/shared", "/text", "/never-loads", other_host)
    site.html("/second", "/shared")
    site.html("/painted", "/deep", "/shared", "/kinds", script=script)
    site.html("/shared", "/deep")
    site.html("/deep", "/deeper", script=script)
    site.html("/deeper")
    site.add("/text", b"plain words", content_type=b"text/plain")
    site.html("/elsewhere")
    # a page whose load event never comes: an image that never arrives
    site.add("/never-loads", '<html><body><img src="/stall.png"><a href="/after-stall">x</a></body></html>')
    site.add("/stall.png", b"", content_type=b"image/png", stall=True)
    site.html("/after-stall")
    # content types of plain-HTTP pages, reached from a rendered page
    site.html("/kinds", "/upper", "/no-type", "/report", "/bad-type", "/refuse")
    site.add("/upper", "<html><body>upper</body></html>", content_type=b"TEXT/HTML")
    site.add("/no-type", "<html><body>none</body></html>", content_type=None)
    site.add("/report", b"%PDF-1.4 not really", content_type=b"application/pdf")
    site.add("/bad-type", '<html><body><a href="/after-bad">x</a></body></html>',
             content_type=b"text/html; charset=\xff\xfe")
    site.html("/after-bad")
    site.html("/refuse", "/after-refuse")
    site.html("/after-refuse")


@pytest.fixture(scope="module")
def crawl(site: Site, tmp_path_factory) -> Crawl:
    build_site(site)
    options = {
        "start_urls": [site.url("/"), site.url("/second")],
        "allowed_domains": ["127.0.0.1"],
        "custom_settings": browser_settings(CONCURRENT_REQUESTS=10, PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT=3000),
        "include_markdown": True,
    }
    return run_crawl(SPIDER, options, cwd=tmp_path_factory.mktemp("crawl"), timeout=180,
                     raise_on=[site.url("/refuse")], settings_of_interest=list(CLASS_SETTINGS))


def test_crawl_reports_every_reached_page_but_the_start_pages(crawl: Crawl, site: Site):
    expected = {"/painted", "/shared", "/text", "/deep", "/deeper", "/kinds", "/upper", "/no-type", "/report",
                "/bad-type", "/after-bad", "/refuse", "/after-refuse"}
    assert {url.removeprefix(site.root) for url in crawl.urls} == expected
    assert crawl.finish_reason == "finished"


def test_crawl_renders_the_first_level_and_fetches_deeper_pages_plainly(crawl: Crawl, site: Site):
    for path in ("/", "/second", "/painted", "/shared", "/text"):
        assert site.by_browser(path), path
    for path in ("/deep", "/deeper", "/kinds", "/upper", "/after-refuse"):
        assert site.fetches(path) and not site.by_browser(path), path
    (painted,) = crawl.items(site.url("/painted"))
    (deep,) = crawl.items(site.url("/deep"))
    assert b"painted-by-script" in painted.value  # the browser ran the script
    assert b"painted-by-script" not in deep.value and b"<script>" in deep.value


def test_crawl_requests_a_page_once_and_keeps_to_allowed_domains(crawl: Crawl, site: Site):
    for path in ("/shared", "/deep"):
        assert len(site.fetches(path)) == 1, path
    assert len(crawl.items(site.url("/shared"))) == 1
    assert site.fetches("/elsewhere") == []


@pytest.mark.parametrize(("path", "item"), [
    ("/text", b""), ("/upper", b""), ("/no-type", b""), ("/report", b""),
])
def test_crawl_reports_other_content_with_empty_bytes(crawl: Crawl, site: Site, path, item):
    (report,) = crawl.items(site.url(path))
    assert (report.kind, report.value) == ("bytes", item)


def test_crawl_reports_hand_over_errors_and_follows_on(crawl: Crawl, site: Site):
    (bad,) = crawl.items(site.url("/bad-type"))
    assert bad.kind == "error" and bad.value[0] == "UnicodeDecodeError"
    first, second = crawl.items(site.url("/refuse"))
    assert first.kind == "bytes" and b"/after-refuse" in first.value
    assert second.kind == "error" and second.value == ("RuntimeError", f"callback refused {site.url('/refuse')}")
    assert crawl.log.count("Failed to parse web: ") == 2
    assert crawl.log.count(f"Failed to parse web: callback refused {site.url('/refuse')}") == 1
    assert crawl.items(site.url("/after-bad")) and crawl.items(site.url("/after-refuse"))


def test_crawl_gives_up_on_a_page_that_never_loads(crawl: Crawl, site: Site):
    # the navigation time-out ends the request (Scrapy does not retry the browser's time-out
    # error); the page gives no report and the crawl goes on to its end
    assert crawl.items(site.url("/never-loads")) == []
    assert site.fetches("/never-loads") and site.fetches("/after-stall") == []
    assert "Page.goto: Timeout 3000ms exceeded" in crawl.log


def test_crawl_runs_under_the_callers_settings(crawl: Crawl):
    settings = crawl.settings
    assert settings["CONCURRENT_REQUESTS"] == 10
    assert settings["PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT"] == 3000
    for key in set(CLASS_SETTINGS) - {"CONCURRENT_REQUESTS", "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT",
                                      "PLAYWRIGHT_LAUNCH_OPTIONS", "DOWNLOAD_HANDLERS"}:
        assert settings[key] == CLASS_SETTINGS[key], key


def test_crawl_without_start_urls_ends_at_once(tmp_path: Path):
    crawl = run_crawl(SPIDER, {"custom_settings": browser_settings()}, cwd=tmp_path, timeout=60)
    assert crawl.reports == [] and crawl.finish_reason == "finished"
