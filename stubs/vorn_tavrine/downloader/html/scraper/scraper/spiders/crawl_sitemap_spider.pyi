from collections.abc import Iterable
import functools
from typing import Any

from scrapy.crawler import Crawler
from scrapy.http.request import Request
from scrapy.http.response import Response
import scrapy.spiders.sitemap


urlsplit: functools._lru_cache_wrapper = ...

class CrawlSitemapSpider(scrapy.spiders.sitemap.SitemapSpider):
    """
    Reads the sitemaps (and the Sitemap lines of robots.txt files) given as ``sitemap_urls``, walks sitemap indexes, renders every listed page in the headless browser and reports it to ``callback(url, item)``, ``item`` being the body of an HTML page, empty bytes for any other page, or the error that stopped the hand-over. With ``is_follow_page`` the absolute links of every reported page are crawled the same way.
    """

    name: str = 'crawl_sitemap_spider'

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        """
        Builds the spider through Scrapy's sitemap spider with every argument, then sets its four options.

        Options (keyword arguments): ``sitemap_urls`` (default []), ``allowed_domains`` (default []; one string is a list of one), ``callback`` (default None), ``is_follow_page`` (default False), ``custom_settings`` (read by ``from_crawler``); every other option stays on the spider as an attribute.
        """

    def parse(self, response: Response) -> Iterable[Request]:
        """
        Reports the page, then, with ``is_follow_page``, yields the requests of ``_follow_links``.
        """

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> CrawlSitemapSpider:
        """
        Builds the spider through Scrapy's factory, then sets every entry of the option ``custom_settings`` on the crawl's settings at priority "spider".
        """
