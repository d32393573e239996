"""
The Playwright scrape spider: the scrape spider with pages rendered by a headless browser.
"""

import vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider
from vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider import (
    ScrapeSpider as ScrapeSpider
)


class PlaywrightScrapeSpider(vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider.ScrapeSpider):
    """
    The scrape spider with every start page rendered by the Playwright download handler's headless browser and left 5000 ms to its scripts before its HTML is reported.
    """

    name: str = 'playwright_scrape_spider'

    def start(self):
        """One browser request per start URL, in the order of ``start_urls``."""
