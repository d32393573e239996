"""The scraper executor: one Scrapy crawl per call in a child process."""

from typing import Any

from vorn_tavrine.downloader.html.exception.zyte_api_key_not_provided_exception import (
    ZyteApiKeyNotProvidedException as ZyteApiKeyNotProvidedException
)
from vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider import (
    ScrapeSpider as ScrapeSpider
)
from vorn_tavrine.downloader.html.scraper.scraper.spiders.zyte_scrape_spider import (
    ZyteScrapeSpider as ZyteScrapeSpider
)


DEFAULT_CONNECTIVITY_CHECK_URL: str = 'https://www.google.com'

class WebScraperExecutor:
    """
    Runs one Scrapy crawl per call in a child process and returns the (url, content) pairs its spider reported.
    """

    def __init__(self, urls: list[str] | str, *, connectivity_check_url: str | None = ..., **kwargs: Any) -> None:
        """
        Stores the spider options (``spider_type``, default ScrapeSpider, and every option the spider takes) with the URL list under ``start_urls`` (``sitemap_urls`` for a sitemap spider). ``connectivity_check_url``: the page the probe fetches before a crawl; None turns the probe off.
        """

    def get_url_content_pairs(self) -> list[tuple[str, Any]]:
        """
        Runs the crawl in a child process and returns the reported (url, content) pairs in first-report order; an empty list when the probe fails. A crawl that cannot start raises its error.
        """
