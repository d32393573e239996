from collections.abc import AsyncIterator, Iterator
from typing import Any

from scrapy.crawler import Crawler
import scrapy.http.request
from scrapy.http.request import Request
from scrapy.http.response import Response
import scrapy.spiders.crawl
import twisted.python.failure


class CrawlBaseSpider(scrapy.spiders.crawl.CrawlSpider):
    """
    Crawls a site from its start pages: the pages linked from a start page through the headless browser, deeper pages over plain HTTP. Every page reached is reported to ``callback(url, item)``, ``item`` being the body of an HTML page, empty bytes for any other page, or the error that stopped the hand-over.
    """

    name: str = 'crawl_spider'

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        """
        Builds the spider through Scrapy's crawl spider with every argument, then sets ``start_urls``, ``allowed_domains`` and ``rules`` when given and ``callback`` (default None).

        Options (keyword arguments): ``start_urls`` (default []), ``allowed_domains`` (default: no limit), ``rules`` (default: the class's), ``callback`` (default None), ``custom_settings`` (read by ``from_crawler``); every other option stays on the spider as an attribute.
        """

    def add_playwright(self, request: Request, _: Response) -> Request:
        """
        Makes a request of the crawl rule a browser request (the rendered-page meta entries) and returns it.
        """

    def start(self) -> AsyncIterator[scrapy.http.request.Request]:
        """One browser request per start URL, in the order of ``start_urls``."""

    def parse_web(self, response: Response) -> Iterator[Request]:
        """
        Reports the page to ``callback``, then yields a plain request for every link on it.
        """

    def follow_selected_urls(self, response: Response) -> Iterator[Request]:
        """
        Lazily, one plain request (callback ``parse_web``) per http or https link that a canonicalizing link extractor finds on the page, in the extractor's order.
        """

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> CrawlBaseSpider:
        """
        Builds the spider through Scrapy's factory, then sets every entry of the option ``custom_settings`` on the crawl's settings at priority "spider".
        """

    async def errback(self, failure: twisted.python.failure.Failure) -> None:
        """
        Closes the browser page of a failed request when its meta holds one that is still open.
        """
