"""CrawlSitemapSpider: its settings and steps in process, then one real crawl through robots.txt,
nested and self-nesting sitemap indexes and a gzipped URL set, with pages rendered by Chromium."""

from __future__ import annotations

import gzip
import logging

import pytest
from scrapy.crawler import Crawler
from scrapy.http import HtmlResponse, Request, Response, TextResponse, XmlResponse
from scrapy.spiders import SitemapSpider

from crawling import Crawl, Site, browser_settings, run_crawl
from vorn_tavrine.downloader.html.scraper.scraper.spiders import CrawlSitemapSpider

SPIDER = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider:CrawlSitemapSpider"

CLASS_SETTINGS = {
    "LOG_LEVEL": "INFO",
    "DOWNLOAD_HANDLERS": {"http": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
                          "https": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"},
    "PLAYWRIGHT_LAUNCH_OPTIONS": {"headless": True},
    "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
    "CONCURRENT_REQUESTS": 100,
    "AUTOTHROTTLE_ENABLED": True,
    "AUTOTHROTTLE_TARGET_CONCURRENCY": 3,
    "DNS_TIMEOUT": 180,
    "RETRY_TIMES": 2,
    "TWISTED_REACTOR": "twisted.internet.asyncioreactor.AsyncioSelectorReactor",
    "FEED_EXPORT_ENCODING": "utf-8",
    "FILE_DIRECTORY_NAME": "files",
    "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": 4,
    "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 180000,
    "ROBOTSTXT_OBEY": True,
}


def urlset(*locs: str, alternate: str = "") -> bytes:
    entries = "".join(f"<url><loc>{loc}</loc>{alternate}</url>" for loc in locs)
    return (f'<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9" '
            f'xmlns:xhtml="http://www.w3.org/1999/xhtml">{entries}</urlset>').encode()


def index(*locs: str) -> bytes:
    entries = "".join(f"<sitemap><loc>{loc}</loc></sitemap>" for loc in locs)
    return (f'<?xml version="1.0" encoding="UTF-8"?><sitemapindex '
            f'xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">{entries}</sitemapindex>').encode()


def xml(url: str, body: bytes) -> XmlResponse:
    return XmlResponse(url, body=body, request=Request(url))


def is_rendered(request: Request) -> bool:
    methods = request.meta.get("playwright_page_methods")
    return (list(request.meta) == ["playwright", "playwright_page_methods"] and request.meta["playwright"] is True
            and [(m.method, m.args) for m in methods] == [("wait_for_timeout", (5000,))])


@pytest.fixture
def reports():
    return []


@pytest.fixture
def spider(reports):
    return CrawlSitemapSpider(callback=lambda url, item: reports.append((url, item)))


# ------------------------------------------------------------------ class --

def test_class_and_constructor():
    assert issubclass(CrawlSitemapSpider, SitemapSpider) and CrawlSitemapSpider.name == "crawl_sitemap_spider"
    assert CrawlSitemapSpider.custom_settings == CLASS_SETTINGS
    assert list(CrawlSitemapSpider.custom_settings) == list(CLASS_SETTINGS)
    bare = CrawlSitemapSpider()
    assert (bare.sitemap_urls, bare.allowed_domains, bare.callback, bare.is_follow_page) == ([], [], None, False)
    assert [(p.pattern, c) for p, c in bare._cbs] == [("", bare.parse)]
    assert [p.pattern for p in bare._follow] == [""] and bare.sitemap_alternate_links is False
    given = CrawlSitemapSpider(sitemap_urls=["http://a/s.xml"], allowed_domains="a", is_follow_page=1,
                               spider_type="x")
    assert given.allowed_domains == ["a"] and given.is_follow_page == 1 and given.spider_type == "x"


def test_from_crawler_writes_the_callers_settings():
    crawler = Crawler(CrawlSitemapSpider)
    CrawlSitemapSpider.from_crawler(crawler, custom_settings={"LOG_LEVEL": "WARNING", "ROBOTSTXT_OBEY": False})
    assert crawler.settings["LOG_LEVEL"] == "WARNING" and crawler.settings.getbool("ROBOTSTXT_OBEY") is False
    assert crawler.settings.getint("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT") == 4
    untouched = Crawler(CrawlSitemapSpider)
    CrawlSitemapSpider.from_crawler(untouched)
    assert untouched.settings["LOG_LEVEL"] == "INFO"


# ------------------------------------------------------------------ pages --

@pytest.mark.parametrize(("content_type", "cls", "html"), [
    (b"text/html; charset=utf-8", HtmlResponse, True),
    (b"application/pdf", Response, False),
    (None, HtmlResponse, False),
    (b"TEXT/HTML", HtmlResponse, False),
])
def test_handle_response(spider, reports, content_type, cls, html):
    headers = {} if content_type is None else {"Content-Type": content_type}
    response = cls("http://a/p", body=b"<p>x</p>", headers=headers, request=Request("http://a/p"))
    assert list(spider.parse(response)) == []
    assert reports == [("http://a/p", b"<p>x</p>" if html else b"")]


def test_handle_response_reports_its_error(spider, reports, caplog):
    response = HtmlResponse("http://a/p", body=b"x", headers={"Content-Type": b"text/\xff"},
                            request=Request("http://a/p"))
    with caplog.at_level(logging.ERROR, logger="crawl_sitemap_spider"):
        spider._handle_response(response)
    ((_, error),) = reports
    assert isinstance(error, UnicodeDecodeError)
    assert [r.getMessage() for r in caplog.records] == [f"Failed to parse: {error}"]


def test_follow_links_takes_absolute_links_only(reports):
    spider = CrawlSitemapSpider(callback=lambda url, item: reports.append(url), is_follow_page=True)
    body = (b'<a href="http://a/x">x</a><a href="/rel">r</a><a href="//a/proto">p</a><a href="mailto:m@a">m</a>'
            b'<a href="#top">t</a><a href="https://b.example/y">y</a><a href="http://a/x">again</a>'
            b'<a href="ftp://a:2121/f">f</a><a href="file://a/etc/passwd">e</a>')
    response = HtmlResponse("http://a/p", body=body, headers={"Content-Type": "text/html"},
                            request=Request("http://a/p"))
    follow = list(spider.parse(response))
    assert reports == ["http://a/p"]  # handed over before any link
    assert [r.url for r in follow] == ["http://a/x", "https://b.example/y", "http://a/x"]
    assert all(r.callback == spider.parse and is_rendered(r) for r in follow)
    assert list(CrawlSitemapSpider(is_follow_page=False, callback=print)._follow_links(response))  # step itself


# --------------------------------------------------------------- sitemaps --

def test_robots_txt_gives_a_plain_request_per_sitemap_line(spider):
    robots = b"User-agent: *\nDisallow: /x\nSitemap: http://a/one.xml\n  sitemap: /two.xml.gz\n"
    requests = list(spider._parse_sitemap(TextResponse("http://a/robots.txt", body=robots)))
    assert [r.url for r in requests] == ["http://a/one.xml", "http://a/two.xml.gz"]
    assert all(r.callback == spider._parse_sitemap and r.meta == {} for r in requests)
    assert list(spider._parse_sitemap(TextResponse("http://a/robots.txt", body=b"User-agent: *\n"))) == []


def test_robots_txt_with_a_query_is_read_as_a_sitemap(spider, caplog):
    with caplog.at_level(logging.WARNING, logger="crawl_sitemap_spider"):
        assert list(spider._parse_sitemap(TextResponse("http://a/robots.txt?v=1", body=b"Sitemap: /s.xml\n"))) == []
    assert [r.getMessage() for r in caplog.records] == ["Ignoring invalid sitemap: <200 http://a/robots.txt?v=1>"]


def test_sitemap_index_and_urlset(spider, caplog):
    nested = list(spider._parse_sitemap(xml("http://a/index.xml", index("http://a/s1.xml", "http://a/s2.xml"))))
    assert [r.url for r in nested] == ["http://a/s1.xml", "http://a/s2.xml"]
    assert all(r.callback == spider._parse_sitemap and r.meta == {} for r in nested)
    alternate = '<xhtml:link rel="alternate" hreflang="de" href="http://a/de/p"/>'
    pages = list(spider._parse_sitemap(xml("http://a/s1.xml", urlset("http://a/1", "http://a/2", "http://a/3",
                                                                         alternate=alternate))))
    assert [r.url for r in pages] == ["http://a/1", "http://a/2", "http://a/3"]
    assert all(r.callback == spider.parse and is_rendered(r) for r in pages)
    with caplog.at_level(logging.WARNING):
        other = b'<?xml version="1.0"?><feed><entry><loc>http://a/x</loc></entry></feed>'
        assert list(spider._parse_sitemap(xml("http://a/feed.xml", other))) == []
    assert caplog.records == []


def test_gzipped_urlset_and_rules_of_a_subclass(reports):
    class News(CrawlSitemapSpider):
        sitemap_rules = [("/news/", "parse_news"), ("/news/old", "parse")]
        sitemap_follow = ["/news"]

        def parse_news(self, response):
            return ()

    spider = News.from_crawler(Crawler(News), callback=print)
    body = gzip.compress(urlset("http://a/news/old/1", "http://a/blog/2"))
    (page,) = spider._parse_sitemap(Response("http://a/s.xml.gz", body=body, request=Request("http://a/s.xml.gz")))
    assert page.url == "http://a/news/old/1" and page.callback == spider.parse_news
    followed = list(spider._parse_sitemap(xml("http://a/i.xml", index("http://a/news.xml", "http://a/blog.xml"))))
    assert [r.url for r in followed] == ["http://a/news.xml"]


def test_urlset_steps_are_lazy(spider):
    entries = iter([{"loc": "http://a/1"}, {"loc": "http://a/2"}])
    requests = spider._parse_urlset(entries)
    assert next(requests).url == "http://a/1"
    assert next(entries) == {"loc": "http://a/2"}  # not read ahead


# -------------------------------------------------------------- real crawl --

def build_site(site: Site) -> None:
    script = "document.body.insertAdjacentHTML('beforeend', '<p>painted-' + 'by-script</p>')"
    other = f"http://localhost:{site.port}/other-host"
    site.add("/robots.txt", "User-agent: *\nDisallow: /private\nSitemap: " + site.url("/index.xml") +
             "\nSitemap: /pages.xml.gz\n", content_type=b"text/plain")
    site.add("/index.xml", index(site.url("/nested.xml"), site.url("/index.xml")), content_type=b"application/xml")
    site.add("/nested.xml", index(site.url("/listed.xml"), site.url("/index.xml")), content_type=b"application/xml")
    site.add("/listed.xml", urlset(site.url("/painted"), site.url("/private/page"), site.url("/text")),
             content_type=b"application/xml")
    site.add("/pages.xml.gz", gzip.compress(urlset(site.url("/plain"), site.url("/painted"))),
             content_type=b"application/gzip")
    site.html("/painted", site.url("/linked"), "/relative", f"//127.0.0.1:{site.port}/proto", "mailto:a@b.c",
              other, script=script)
    site.add("/robots.txt?v=1", "Sitemap: /listed.xml\n", content_type=b"text/plain")
    site.html("/plain")
    site.html("/linked", site.url("/second-hop"))
    site.html("/second-hop")
    site.html("/relative")
    site.html("/proto")
    site.html("/private/page")
    site.add("/text", b"plain words", content_type=b"text/plain")


@pytest.fixture(scope="module")
def crawl(site: Site, tmp_path_factory) -> Crawl:
    build_site(site)
    options = {"sitemap_urls": [site.url("/robots.txt"), site.url("/robots.txt?v=1")],
               "allowed_domains": "127.0.0.1", "is_follow_page": True, "custom_settings": browser_settings()}
    return run_crawl(SPIDER, options, cwd=tmp_path_factory.mktemp("sitemap-crawl"), timeout=180)


def test_crawl_reports_every_listed_and_followed_page(crawl: Crawl, site: Site):
    reported = [url.removeprefix(site.root) for url in crawl.urls]
    assert sorted(reported) == ["/linked", "/painted", "/plain", "/second-hop", "/text"]
    assert crawl.finish_reason == "finished"


def test_crawl_renders_pages_and_reads_sitemaps_plainly(crawl: Crawl, site: Site):
    for path in ("/painted", "/plain", "/linked", "/second-hop"):
        assert site.by_browser(path), path
    for path in ("/index.xml", "/nested.xml", "/listed.xml", "/pages.xml.gz"):
        assert site.fetches(path) and not site.by_browser(path), path
    (painted,) = crawl.items(site.url("/painted"))
    assert b"painted-by-script" in painted.value
    (text,) = crawl.items(site.url("/text"))
    assert (text.kind, text.value) == ("bytes", b"")


def test_crawl_walks_each_sitemap_once_and_skips_what_it_must(crawl: Crawl, site: Site):
    assert len(site.fetches("/index.xml")) == 1  # listed by itself and by its child
    assert len(site.fetches("/painted")) == 1  # listed in two sitemaps
    assert site.fetches("/private/page") == []  # robots.txt disallows it
    for path in ("/relative", "/proto", "/other-host"):
        assert site.fetches(path) == [], path
    assert f"Ignoring invalid sitemap: <200 {site.url('/robots.txt?v=1')}>" in crawl.log


def test_a_ten_megabyte_robots_txt_is_obeyed_and_read(site: Site, tmp_path):
    rules = "".join(f"Disallow: /private/{i}\n" for i in range(500_000))
    body = f"User-agent: *\n{rules}Sitemap: /big-listed.xml\n".encode()
    assert len(body) > 10_000_000
    site.add("/big/robots.txt", body, content_type=b"text/plain")
    site.pages["/robots.txt"] = site.pages["/big/robots.txt"]  # the host's rules, read by the framework
    site.add("/big-listed.xml", urlset(site.url("/private/7"), site.url("/plain")), content_type=b"application/xml")
    site.reset()
    crawl = run_crawl(SPIDER, {"sitemap_urls": [site.url("/big/robots.txt")], "custom_settings": browser_settings()},
                      cwd=tmp_path, timeout=120)
    assert crawl.urls == [site.url("/plain")] and crawl.finish_reason == "finished"
    assert site.fetches("/private/7") == []
