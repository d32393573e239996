"""
The Zyte scrape spider: the scrape spider with pages fetched through the Zyte API.
"""

from typing import Any

from scrapy.crawler import Crawler
from scrapy.http.response import Response

import vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider
from vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider import (
    ScrapeSpider as ScrapeSpider
)


class ZyteScrapeSpider(vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider.ScrapeSpider):
    """
    The scrape spider with every start page fetched through the Zyte API as browser-rendered HTML; the API key comes from the crawl option ``zyte_api_key``. Every answer's body is reported as it is.
    """

    name: str = 'zyte_scrape_spider'

    @classmethod
    def from_crawler(cls, crawler: Crawler, *args: Any, **kwargs: Any) -> ZyteScrapeSpider:
        """
        Builds the spider through the scrape spider's factory, then sets ``ZYTE_API_KEY`` from the option ``zyte_api_key`` (when given) at priority "spider". Raises ImportError naming the pipeline and its module when an enabled entry of ITEM_PIPELINES cannot be loaded.
        """

    def start(self):
        """
        One Zyte API request for browser-rendered HTML per http or https start URL, in order.
        """

    def parse(self, response: Response) -> None:  # type: ignore[override]
        """Reports the response's URL and body to ``callback``."""
