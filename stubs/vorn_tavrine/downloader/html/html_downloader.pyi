"""
The crawler-backed HTML downloader: every fetch a crawl in a child process.
"""

from typing import Any

import vorn_tavrine.downloader.base_downloader
from vorn_tavrine.downloader.base_downloader import (
    BaseDownloader as BaseDownloader
)
from vorn_tavrine.downloader.html.exception.item_scrape_failed_exception import (
    ItemScrapeFailedException as ItemScrapeFailedException
)
from vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider import (
    CrawlSitemapLinkSpider as CrawlSitemapLinkSpider
)
from vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import (
    CrawlSitemapSpider as CrawlSitemapSpider
)
from vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider import (
    CrawlBaseSpider as CrawlBaseSpider
)
from vorn_tavrine.downloader.html.scraper.web_scraper_executor import (
    WebScraperExecutor as WebScraperExecutor
)
from vorn_tavrine.downloader.html.utils.web_utils import (
    generate_filename_from_url as generate_filename_from_url,
    is_valid_url as is_valid_url
)
from vorn_tavrine.model.element_metadata import (
    ElementMetadata as ElementMetadata
)
from vorn_tavrine.utils.file_utils import (
    create_full_path as create_full_path,
    save_file as save_file,
    save_to_json as save_to_json
)


HTML: str = 'html'

class HTMLDownloader(vorn_tavrine.downloader.base_downloader.BaseDownloader):
    """
    Saves web pages as downloaded-HTML files, every fetch run as a Scrapy crawl in a child process. The constructor's options are the defaults of every call.
    """

    URL_INDEX: int = 0

    CONTENT_INDEX: int = 1

    def __init__(self, **kwargs: Any) -> None:
        """Stores the options; starts nothing."""

    def download(self, source: str, output: str, **kwargs: Any) -> list[str]:
        """
        Saves one http or https page; returns its file's path in a list. Raises ItemScrapeFailedException for an invalid URL, no page or a failed page.

        Options (keyword arguments): ``include_markdown`` (default False) adds a "markdown" rendering; ``spider_type`` (default: the operation's spider); ``connectivity_check_url`` (default: the executor's; None turns the probe off); every other option goes to the spider (``allowed_domains``, ``custom_settings``, ``zyte_api_key``, ...). A call's options override the constructor's for that call.
        """

    def download_from_multiple_urls(self, urls: list[str], output: str = '.', **kwargs: Any) -> list[str]:
        """
        Saves the pages of one crawl; failed pages are logged and skipped.

        Options (keyword arguments): ``include_markdown`` (default False) adds a "markdown" rendering; ``spider_type`` (default: the operation's spider); ``connectivity_check_url`` (default: the executor's; None turns the probe off); every other option goes to the spider (``allowed_domains``, ``custom_settings``, ``zyte_api_key``, ...). A call's options override the constructor's for that call.
        """

    def download_crawl(self, urls: list[str] | str, output: str = '.', spider_type: type | None = None, **kwargs: Any) -> list[str]:
        """
        Crawls the site from the start URLs (CrawlBaseSpider by default) and saves its pages.

        Options (keyword arguments): ``include_markdown`` (default False) adds a "markdown" rendering; ``spider_type`` (default: the operation's spider); ``connectivity_check_url`` (default: the executor's; None turns the probe off); every other option goes to the spider (``allowed_domains``, ``custom_settings``, ``zyte_api_key``, ...). A call's options override the constructor's for that call.
        """

    def download_sitemap(self, urls: list[str] | str, output: str = '.', spider_type: type | None = None, **kwargs: Any) -> list[str]:
        """
        Saves the pages the sitemaps list (CrawlSitemapSpider by default).

        Options (keyword arguments): ``include_markdown`` (default False) adds a "markdown" rendering; ``spider_type`` (default: the operation's spider); ``connectivity_check_url`` (default: the executor's; None turns the probe off); every other option goes to the spider (``allowed_domains``, ``custom_settings``, ``zyte_api_key``, ...). A call's options override the constructor's for that call.
        """

    def download_sitemap_links(self, urls: list[str] | str, output: str = '.', spider_type: type | None = None) -> None:
        """
        Writes the page URLs that the sitemaps list into "{timestamp}_sitemap_links.txt" in the output folder; only the constructor's options apply.
        """
