"""
The scrape spider: each start URL fetched once and reported to the callback.
"""

from typing import Any

from scrapy.crawler import Crawler
from scrapy.http.response import Response
import scrapy.spiders


class ScrapeSpider(scrapy.spiders.Spider):
    """
    Fetches each start URL once and reports every answer to ``callback(url, content)``: the raw body of an HTML page, empty bytes for other content, or the error raised while the answer was read.
    """

    name: str = 'scrape_spider'

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        """
        Builds the spider through Scrapy's spider with every argument, then sets its options.

        Options (keyword arguments): ``start_urls`` (default []), ``allowed_domains`` (default []), ``callback`` (default None), ``removed_components`` (default None), ``custom_settings`` (read by ``from_crawler``).
        """

    def parse(self, response: Response, **kwargs: Any) -> None:
        """
        Reports the response to ``callback`` with its final URL and its content.
        """

    def get_content_type(self, response: Response) -> str:
        """
        The response's Content-Type header (empty when absent), decoded as strict UTF-8.
        """

    def start(self):
        """One request per start URL, in the order of ``start_urls``."""

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> ScrapeSpider:
        """
        Builds the spider through Scrapy's factory, then sets every entry of the option ``custom_settings`` on the crawl's settings at priority "spider".
        """
