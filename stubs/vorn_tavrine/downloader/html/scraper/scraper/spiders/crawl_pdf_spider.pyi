from collections.abc import AsyncIterator
from typing import Any

import scrapy.http.request
from scrapy.http.request import Request
import scrapy.http.response
from scrapy.http.response import Response

import vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider
from vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider import (
    CrawlBaseSpider as CrawlBaseSpider
)
from vorn_tavrine.downloader.html.utils.web_utils import (
    clean_url as clean_url
)


class CrawlPDFSpider(vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider.CrawlBaseSpider):
    """
    Prints every HTML page linked from a start page to a PDF file in the working directory (the cleaned URL cut to 60 characters, "_", 12 hex digits of the URL's SHA-256, ".pdf") and reports it to ``callback(url, item)`` as the site crawl spider does. Start pages are neither printed nor reported, and printed pages are not searched for links.
    """

    name: str = 'crawl_pdf_spider'

    def add_playwright(self, request: Request, _: Response) -> Request:
        """
        Makes a request of the crawl rule a browser request whose page is handed over (and closed by ``errback`` when the request fails), and returns it.
        """

    def start(self) -> AsyncIterator[scrapy.http.request.Request]:
        """
        One browser request per start URL, in order, each asking for its browser page.
        """

    async def parse_start_url(self, response: scrapy.http.response.Response, **kwargs: Any) -> None:
        """
        A start page is neither printed nor reported: its browser page is closed at once.
        """

    async def parse_web(self, response: scrapy.http.response.Response) -> None:  # type: ignore[override]
        """
        Prints an HTML page to its PDF file and reports it (other pages with empty bytes); no request.
        """
