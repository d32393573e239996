// `CrawlSitemapLinkSpider`: lists the page URLs of a site's sitemaps. In
// listing mode (the default) every URL of a URL set is reported with the text
// marker "link" as the sitemap is read, and no page is requested; in
// following mode (`is_follow_page`) the listed pages and every absolute link
// on them are fetched over plain HTTP and reported with the bytes marker
// "link" ("error link" when the first report raised). No browser is started.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {
namespace {

// Adds a subclass to the sitemap crawl spider that swaps out its last steps and keeps its walk.
// The inherited sitemap parsing calls `_parse_urlset` through `self`, so each URL set ends in
// `urlset_entry`, which either reports the URL or requests it, depending on the spider's
// `is_follow_page`. In following mode the inherited `parse` then calls `_handle_response` and
// `_follow_links`, which are replaced here as well. Which URLs count is decided by the base's
// sitemap rules in both modes.
constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider";
constexpr const char *kClass = "CrawlSitemapLinkSpider";
const ModuleHandle this_module{kModule};

namespace names {
const Name is_follow_page{"is_follow_page"}, callback{"callback"}, url{"url"}, follow{"follow"}, parse{"parse"},
    logger{"logger"}, error{"error"}, settings{"settings"}, set{"set"}, priority{"priority"}, spider{"spider"},
    log_level{"LOG_LEVEL"}, log_file{"LOG_FILE"};
}  // namespace names

// Listing mode reports the URL and requests nothing; following mode requests
// it with the rule's callback.
nb::object urlset_entry(nb::handle spider, nb::handle loc) {
    // A URL that no sitemap rule matches is neither reported nor requested. The None returned
    // here, like the one in listing mode, is dropped by the filter in `lazy_over_locs`.
    nb::object callback = sitemap_rule_callback(spider, loc);
    if (!callback.is_valid()) return nb::none();
    // The report is a side effect of somebody iterating the result: nothing is reported when
    // `_parse_urlset` returns. As each entry gives None here, the filter keeps pulling, so the
    // first `next()` on a set of 500 matching URLs reports all 500 and then ends.
    if (!truthy(spider.attr(names::is_follow_page))) {
        report(spider, loc, nb::str("link"));
        return nb::none();
    }
    // No `meta` is set, unlike in the base's `urlset_request`; that is what keeps this request
    // away from the browser.
    nb::dict kwargs;
    kwargs[names::callback.handle()] = callback;
    return call(this_module.attr("Request"), nb::make_tuple(loc), kwargs);
}

nb::object parse_urlset(nb::handle self, nb::handle it) {
    return lazy_over_locs(self, it, nb::cpp_function(&urlset_entry));
}

// The URL is read before the `try`, so the handler can use it. If the first report raises, two
// lines are logged and a second report is made, so a callback that fails on `b"link"` is called
// again for the same URL with `b"error link"`. An exception from that second report leaves the
// method, and `parse` then does not get to the links.
void handle_response(nb::handle self, nb::handle response) {
    nb::object url = response.attr(names::url);
    try {
        report(self, url, nb::bytes("link"));
    } catch (nb::python_error &e) {
        // Errors that `is_ordinary_error` does not accept go on to the caller untouched, without a
        // log line or a second report.
        if (!is_ordinary_error(e)) throw;
        nb::object error = nb::borrow(e.value());
        nb::object logger = self.attr(names::logger);
        logger.attr(names::error)(str(cat("Failed to parse: ", plain_text(url))));
        logger.attr(names::error)(str(cat("Failed to parse: ", plain_text(error))));
        report(self, url, nb::bytes("error link"));
    }
}

// Links are tested as they stand in the page, before any resolving: `/about` has neither scheme
// nor host and `//host/x` has no scheme, so both are skipped. The callback is `parse`, so a
// followed page is reported and its own links are followed in turn.
nb::object follow_request(nb::handle spider, nb::handle response, nb::handle href) {
    if (!is_absolute_link(this_module.attr("urlsplit"), href)) return nb::none();
    nb::dict kwargs;
    kwargs[names::callback.handle()] = spider.attr(names::parse);
    return call(response.attr(names::follow), nb::make_tuple(href), kwargs);
}

nb::object follow_links(nb::handle self, nb::handle response) {
    return lazy_over_links(self, response, nb::cpp_function(&follow_request));
}

// Each option's name is both the keyword argument and the setting it changes. An option that was
// not given is skipped, which leaves the class's own value in force, such as "INFO" for
// `LOG_LEVEL`. Scrapy ranks a spider's `custom_settings` at priority "spider" too and lets a later
// value of equal priority win, so a given option replaces the class's.
void set_log_options(nb::handle spider, nb::handle kwargs) {
    nb::dict priority;
    priority[names::priority.handle()] = names::spider.handle();
    for (const Name *option : {&names::log_level, &names::log_file}) {
        nb::object value = kwarg(kwargs, *option);
        if (!value.is_valid()) continue;
        call(spider.attr(names::settings).attr(names::set), nb::make_tuple(option->handle(), value), priority);
    }
}

// As a class attribute this dict hides the base's `custom_settings` as a whole; nothing is merged
// from there. A base setting that this spider needs must therefore be repeated here.
// `ROBOTSTXT_OBEY` is the opposite of the base's value.
nb::dict class_settings() {
    nb::dict s;
    s["LOG_LEVEL"] = "INFO";
    set_crawl_limits(s, true);
    s["TWISTED_REACTOR"] = "twisted.internet.asyncioreactor.AsyncioSelectorReactor";
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["ROBOTSTXT_OBEY"] = false;
    return s;
}

void init(nb::module_ &m) {
    nb::object base = crawl_sitemap_spider_class();
    m.attr("CrawlSitemapSpider") = base;
    m.attr("Request") = import_attr("scrapy.http", "Request");
    m.attr("Response") = import_attr("scrapy.http", "Response");
    m.attr("Crawler") = import_attr("scrapy.crawler", "Crawler");
    m.attr("urlsplit") = import_attr("urllib.parse", "urlsplit");

    // `parse`, `_parse_sitemap` and the other sitemap steps are inherited. The three underscore
    // methods must keep the base's names, because the base finds them by name on `self`.
    ClassBuilder(m, kClass)
        .base(base)
        .doc(
            "Lists the page URLs of the sitemaps given as ``sitemap_urls``: each is reported to "
            "``callback(url, \"link\")`` as its sitemap is read, and no page is requested. With "
            "``is_follow_page`` the pages and their absolute links are fetched over plain HTTP instead and "
            "reported with ``b\"link\"`` (``b\"error link\"`` after a failed report). No browser is used.")
        .attr("name", nb::str("crawl_sitemap_link_spider"))
        .attr("custom_settings", class_settings())
        .method("from_crawler",
                from_crawler_method(
                    this_module, kClass, &set_log_options,
                    "Builds the spider as the sitemap crawl spider does, then sets the options ``LOG_LEVEL`` "
                    "and ``LOG_FILE``, when given, on the crawl's settings at priority \"spider\".\n\n"
                    "Options (keyword arguments): those of the sitemap crawl spider, and ``LOG_LEVEL`` and "
                    "``LOG_FILE`` (default: not set)."))
        .def("_parse_urlset", &parse_urlset,
             nb::sig("def _parse_urlset(self, it: collections.abc.Iterable[dict[str, typing.Any]]) -> "
                     "collections.abc.Iterable[Request]"),
             nb::arg("it"),
             "Listing mode: reports every URL that a sitemap rule matches with \"link\" and yields nothing; "
             "following mode: lazily, one plain request per such URL with the rule's callback.")
        .def("_handle_response", &handle_response, nb::sig("def _handle_response(self, response: Response) -> None"),
             nb::arg("response"),
             "Reports the fetched page with b\"link\"; when that raises, logs it and reports b\"error link\".")
        .def("_follow_links", &follow_links,
             nb::sig("def _follow_links(self, response: Response) -> collections.abc.Iterable[Request]"),
             nb::arg("response"),
             "Lazily, one plain request (callback ``parse``) per http or https link of the page that has a host.")
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_MODULE(vt::downloader::html::scraper::scraper::spiders::kModule,
          vt::downloader::html::scraper::scraper::spiders::init);
