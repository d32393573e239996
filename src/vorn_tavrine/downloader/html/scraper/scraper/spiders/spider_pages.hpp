// What the crawl spiders share: the request meta that sends a request
// through the Playwright download handler's browser, the hand-over of a page
// to the result callback, the spiders' `__init__` and `from_crawler`, the
// caller's settings written in `from_crawler`, and the release of a browser
// page handed over to a spider.
#pragma once
#include <string_view>

#include <nanobind/nanobind.h>

#include "core/registry.hpp"

namespace nb = nanobind;

namespace vt::downloader::html::scraper::scraper::spiders {

// How long a rendered page is left to its scripts before its content is taken.
inline constexpr int kRenderWaitMs = 5000;

// What the crawls' link extractors allow (their `allow` pattern): a crawl of
// web pages follows http and https links only, never ftp, file or data links.
inline constexpr const char *kWebLinkPattern = "(?i)^https?://";

// Whether a URL scheme (as `urlsplit` gives it) is "http" or "https", in any
// letter case.
bool is_web_scheme(nb::handle scheme);

// Writes the rendered-page entries into the request meta `meta`, in order:
// "playwright" true, with `include_page` "playwright_include_page" true, then
// "playwright_page_methods" a new list of one `page_method("wait_for_timeout",
// 5000)` (`page_method` being the calling module's `PageMethod`). Entries of
// the same keys are replaced.
void set_rendered_meta(nb::handle meta, nb::handle page_method, bool include_page);

// A new meta mapping holding only those entries.
nb::dict rendered_meta(nb::handle page_method, bool include_page);

// Whether the response's "Content-Type" (empty when absent), decoded as
// strict UTF-8, contains "text/html" (case-sensitive). A value that is not
// UTF-8 raises the decoding error.
bool is_html_response(nb::handle response);

// Reports one response to the spider's `callback`: the body of an HTML page,
// empty bytes otherwise. When that raises an ordinary error, logs
// `failure_prefix` + the error's text at error level through the spider's
// logger and reports the error object itself instead (unguarded).
void hand_over(nb::handle spider, nb::handle response, std::string_view failure_prefix);

// Calls `spider.callback(url, item)`.
void report(nb::handle spider, nb::handle url, nb::handle item);

// Logs `failure_prefix` + the error's text at error level through the
// spider's logger, then reports the error as the page's item (unguarded).
void report_failure(nb::handle spider, nb::handle url, nb::handle error, std::string_view failure_prefix);

// "DOWNLOAD_MAXSIZE" set to `web_utils.MAX_PAGE_SIZE` (read at every call),
// then the caller's `custom_settings` option (when the options hold it),
// each entry in its order, on the spider's settings at priority "spider": a
// page past the limit, on the wire or once its content encoding is undone,
// is refused by the crawl at the cost of that many bytes.
void apply_caller_settings(nb::handle spider, nb::handle kwargs);

// When the failure of a request (a twisted Failure) is the crawl's refusal of
// a page past its DOWNLOAD_MAXSIZE, a ValueError that names the page and the
// limit; None otherwise.
nb::object size_refusal(nb::handle spider, nb::handle failure);

// A spider's `__init__(self, *args, **kwargs)`, as a method for its class:
// `module.<base_name>.__init__(self, *args, **kwargs)` (the base read from
// the calling module at every call), then `set_options(self, kwargs)`, which
// sets the spider's own options. `doc` is its docstring.
nb::object spider_init_method(const ModuleHandle &module, const char *base_name,
                              void (*set_options)(nb::handle self, nb::handle kwargs), const char *doc);

// A spider's class method `from_crawler(cls, crawler, *args, **kwargs)`:
// the spider built by the base's factory,
// `super(module.<class_name>, cls).from_crawler(crawler, *args, **kwargs)`
// (the class read from the calling module at every call), then
// `configure(spider, kwargs)`; returns the spider. Its signature names
// `class_name` as the result; `doc` is its docstring.
nb::object from_crawler_method(const ModuleHandle &module, const char *class_name,
                               void (*configure)(nb::handle spider, nb::handle kwargs), const char *doc);

// `from_crawler_method` with `apply_caller_settings` as the step after the
// factory.
nb::object caller_settings_from_crawler(const ModuleHandle &module, const char *class_name);

// Writes the crawl's load limits into the class settings `s`, in order:
// "SCHEDULER_PRIORITY_QUEUE", "CONCURRENT_REQUESTS" 100, with `autothrottle`
// "AUTOTHROTTLE_ENABLED" true and "AUTOTHROTTLE_TARGET_CONCURRENCY" 3, then
// "DNS_TIMEOUT" 180 and "RETRY_TIMES" 2.
void set_crawl_limits(nb::dict s, bool autothrottle);

// Writes "DOWNLOAD_HANDLERS" (http and https through the Playwright download
// handler) and "PLAYWRIGHT_LAUNCH_OPTIONS" (headless) into `s`, in order.
void set_browser_handlers(nb::dict s);

// The class settings of a spider whose every page is rendered in the browser
// (at most 4 pages per browser context, throttled).
nb::dict rendered_crawl_settings();

// The browser page kept in a request's meta under "playwright_page" when it
// is there and not yet closed; None otherwise.
nb::object open_page(nb::handle meta);

}  // namespace vt::downloader::html::scraper::scraper::spiders
