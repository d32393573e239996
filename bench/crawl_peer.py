"""The peer of bench_crawl.py: the same crawl written directly on Scrapy's crawl spider, with the
same rule, request meta and settings as CrawlBaseSpider, reporting to the same callback."""

from __future__ import annotations

from scrapy import Request
from scrapy.linkextractors import LinkExtractor
from scrapy.spiders import CrawlSpider, Rule
from scrapy_playwright.page import PageMethod

from vorn_tavrine.downloader.html.scraper.scraper.spiders import CrawlBaseSpider


def _meta() -> dict:
    return {"playwright": True, "playwright_page_methods": [PageMethod("wait_for_timeout", 5000)]}


class PeerSpider(CrawlSpider):
    name = "peer_spider"
    rules = (Rule(LinkExtractor(canonicalize=True), callback="parse_web", process_request="add_playwright"),)
    custom_settings = dict(CrawlBaseSpider.custom_settings)

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.callback = kwargs.get("callback")

    @classmethod
    def from_crawler(cls, crawler, *args, **kwargs):
        spider = super().from_crawler(crawler, *args, **kwargs)
        for key, value in kwargs.get("custom_settings", {}).items():
            spider.settings.set(key, value, priority="spider")
        return spider

    async def start(self):
        for url in self.start_urls:
            yield Request(url, meta=_meta())

    def add_playwright(self, request, _):
        request.meta.update(_meta())
        return request

    def parse_web(self, response):
        content_type = response.headers.get("Content-Type", b"").decode("utf-8")
        self.callback(response.url, response.body if "text/html" in content_type else b"")
        for link in LinkExtractor(canonicalize=True).extract_links(response):
            yield response.follow(link, callback=self.parse_web)
