// The sitemap crawl spider's class and the steps its subclass reuses.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::downloader::html::scraper::scraper::spiders {

// `CrawlSitemapSpider` (imports its module on first use).
nb::object crawl_sitemap_spider_class();

// The callback of the first of the spider's sitemap rules (`_cbs`) whose
// pattern is found in `loc`; an invalid object when none is.
nb::object sitemap_rule_callback(nb::handle spider, nb::handle loc);

// Lazily, `make(spider, loc)` for every loc of the sitemap entries `it` (with
// the alternate links when the spider's `sitemap_alternate_links` is true),
// keeping the results that are not None.
nb::object lazy_over_locs(nb::handle spider, nb::handle it, nb::handle make);

// Lazily, `make(spider, response, href)` for every `a::attr(href)` value of
// the page, in document order, keeping the results that are not None.
nb::object lazy_over_links(nb::handle spider, nb::handle response, nb::handle make);

// Whether a link splits into an http or https scheme and a non-empty network
// location (`urlsplit` of the calling module; a malformed link raises).
bool is_absolute_link(nb::handle urlsplit, nb::handle href);

}  // namespace vt::downloader::html::scraper::scraper::spiders
