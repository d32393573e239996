"""The crawler's spiders."""

from vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_pdf_spider import (
    CrawlPDFSpider as CrawlPDFSpider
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
from vorn_tavrine.downloader.html.scraper.scraper.spiders.playwright_scrape_spider import (
    PlaywrightScrapeSpider as PlaywrightScrapeSpider
)
from vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider import (
    ScrapeSpider as ScrapeSpider
)
from vorn_tavrine.downloader.html.scraper.scraper.spiders.zyte_scrape_spider import (
    ZyteScrapeSpider as ZyteScrapeSpider
)


__all__: list = ['ScrapeSpider', 'PlaywrightScrapeSpider', 'ZyteScrapeSpider', 'CrawlBaseSpider', 'CrawlSitemapSpider', 'CrawlSitemapLinkSpider', 'CrawlPDFSpider']
