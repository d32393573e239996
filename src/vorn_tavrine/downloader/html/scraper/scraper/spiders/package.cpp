// `vorn_tavrine.downloader.html.scraper.scraper.spiders`: every spider class
// of the crawler under one name space. The modules are imported in the order
// of their names; the export list gives the scrape spiders first, then the
// crawl spiders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {
namespace {

void init(nb::module_ &m) {
    init_package(
        m, "The crawler's spiders.",
        {{"vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_pdf_spider", {"CrawlPDFSpider"}},
         {"vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider", {"CrawlSitemapLinkSpider"}},
         {"vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider", {"CrawlSitemapSpider"}},
         {"vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_spider", {"CrawlBaseSpider"}},
         {"vorn_tavrine.downloader.html.scraper.scraper.spiders.playwright_scrape_spider", {"PlaywrightScrapeSpider"}},
         {"vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider", {"ScrapeSpider"}},
         {"vorn_tavrine.downloader.html.scraper.scraper.spiders.zyte_scrape_spider", {"ZyteScrapeSpider"}}},
        // The export order differs from the import order.
        {"ScrapeSpider", "PlaywrightScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider", "CrawlSitemapSpider",
         "CrawlSitemapLinkSpider", "CrawlPDFSpider"});
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_PACKAGE("vorn_tavrine.downloader.html.scraper.scraper.spiders",
           vt::downloader::html::scraper::scraper::spiders::init);
