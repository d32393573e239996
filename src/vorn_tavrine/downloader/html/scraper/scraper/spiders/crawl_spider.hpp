// The site crawl spider's class and the steps its subclasses reuse.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::downloader::html::scraper::scraper::spiders {

// `CrawlBaseSpider` (imports its module on first use).
nb::object crawl_base_spider_class();

}  // namespace vt::downloader::html::scraper::scraper::spiders
