import functools
from typing import Any

from scrapy.crawler import Crawler

import vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider
from vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import (
    CrawlSitemapSpider as CrawlSitemapSpider
)


urlsplit: functools._lru_cache_wrapper = ...

class CrawlSitemapLinkSpider(vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider.CrawlSitemapSpider):
    """
    Lists the page URLs of the sitemaps given as ``sitemap_urls``: each is reported to ``callback(url, "link")`` as its sitemap is read, and no page is requested. With ``is_follow_page`` the pages and their absolute links are fetched over plain HTTP instead and reported with ``b"link"`` (``b"error link"`` after a failed report). No browser is used.
    """

    name: str = 'crawl_sitemap_link_spider'

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> CrawlSitemapLinkSpider:
        """
        Builds the spider as the sitemap crawl spider does, then sets the options ``LOG_LEVEL`` and ``LOG_FILE``, when given, on the crawl's settings at priority "spider".

        Options (keyword arguments): those of the sitemap crawl spider, and ``LOG_LEVEL`` and ``LOG_FILE`` (default: not set).
        """
