"""PlaywrightScrapeSpider: its settings and start requests, then a real
crawl through Debian's Chromium of a page that a script builds."""

from __future__ import annotations

import asyncio

from scrapy import Request
from scrapy_playwright.page import PageMethod

from crawling import Site, browser_settings, run_crawl
from vorn_tavrine.downloader.html.scraper.scraper.spiders import PlaywrightScrapeSpider, ScrapeSpider

SPIDER = "vorn_tavrine.downloader.html.scraper.scraper.spiders.playwright_scrape_spider:PlaywrightScrapeSpider"


def collect(spider) -> list:
    async def run():
        return [request async for request in spider.start()]
    return asyncio.run(run())


def test_settings_and_start_requests():
    assert issubclass(PlaywrightScrapeSpider, ScrapeSpider) and PlaywrightScrapeSpider.name == "playwright_scrape_spider"
    settings = PlaywrightScrapeSpider.custom_settings
    assert list(settings) == ["LOG_LEVEL", "DOWNLOAD_HANDLERS", "PLAYWRIGHT_LAUNCH_OPTIONS", "SCHEDULER_PRIORITY_QUEUE",
                              "CONCURRENT_REQUESTS", "AUTOTHROTTLE_ENABLED", "AUTOTHROTTLE_TARGET_CONCURRENCY",
                              "DNS_TIMEOUT", "RETRY_TIMES", "TWISTED_REACTOR", "FEED_EXPORT_ENCODING",
                              "FILE_DIRECTORY_NAME", "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT",
                              "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT"]
    assert settings["AUTOTHROTTLE_TARGET_CONCURRENCY"] == 3 and settings["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"] == 4
    assert "AUTOTHROTTLE_ENABLED" not in ScrapeSpider.custom_settings
    first, second = collect(PlaywrightScrapeSpider(start_urls=["http://h/a", "http://h/b"]))
    for request, url in ((first, "http://h/a"), (second, "http://h/b")):
        assert isinstance(request, Request) and request.url == url and request.callback is None
        assert list(request.meta) == ["playwright", "playwright_page_methods"]
        (method,) = request.meta["playwright_page_methods"]
        assert isinstance(method, PageMethod) and (method.method, method.args) == ("wait_for_timeout", (5000,))
    assert first.meta is not second.meta
    assert first.meta["playwright_page_methods"][0] is not second.meta["playwright_page_methods"][0]
    assert collect(PlaywrightScrapeSpider()) == []


def test_a_script_built_page_through_chromium(site: Site, tmp_path):
    url = site.html("/pws/app", script="setTimeout(function(){document.body.insertAdjacentHTML('beforeend',"
                                       "'<p id=late>Ditulis oleh skrip</p>')}, 300);")
    crawl = run_crawl(SPIDER, {"start_urls": [url], "custom_settings": browser_settings()}, cwd=tmp_path,
                      timeout=120)
    (report,) = crawl.reports
    assert report.url == url and b"Ditulis oleh skrip" in report.value
    assert site.by_browser("/pws/app")
