"""The spiders package: one name space for the spider classes, every spider module imported with it."""

from __future__ import annotations

import subprocess
import sys


def test_exports_and_modules():
    code = (
        "import sys\n"
        "import vorn_tavrine.downloader.html.scraper.scraper.spiders as p\n"
        "print(p.__all__)\n"
        "[getattr(p, n) for n in p.__all__]\n"
        "print(sorted(m.rsplit('.', 1)[1] for m in sys.modules if m.startswith(p.__name__ + '.')))\n"
        "import vorn_tavrine.downloader.html.scraper as s, vorn_tavrine.downloader.html.scraper.scraper as ss\n"
        "print(hasattr(s, '__all__'), hasattr(ss, '__all__'), 'vorn_tavrine.downloader.html' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    exports, modules, frames = out.splitlines()
    assert exports == ("['ScrapeSpider', 'PlaywrightScrapeSpider', 'ZyteScrapeSpider', 'CrawlBaseSpider', "
                       "'CrawlSitemapSpider', 'CrawlSitemapLinkSpider', 'CrawlPDFSpider']")
    assert modules == ("['crawl_pdf_spider', 'crawl_sitemap_link_spider', 'crawl_sitemap_spider', 'crawl_spider', "
                       "'playwright_scrape_spider', 'scrape_spider', 'zyte_scrape_spider']")
    assert frames == "False False True"


def test_each_spider_is_its_modules_class():
    from vorn_tavrine.downloader.html.scraper.scraper import spiders
    from vorn_tavrine.downloader.html.scraper.scraper.spiders import (
        crawl_pdf_spider, crawl_sitemap_link_spider, crawl_sitemap_spider, crawl_spider,
    )
    assert spiders.CrawlBaseSpider is crawl_spider.CrawlBaseSpider
    assert spiders.CrawlPDFSpider is crawl_pdf_spider.CrawlPDFSpider
    assert spiders.CrawlSitemapSpider is crawl_sitemap_spider.CrawlSitemapSpider
    assert spiders.CrawlSitemapLinkSpider is crawl_sitemap_link_spider.CrawlSitemapLinkSpider
    assert issubclass(spiders.CrawlPDFSpider, spiders.CrawlBaseSpider)
    assert issubclass(spiders.CrawlSitemapLinkSpider, spiders.CrawlSitemapSpider)
