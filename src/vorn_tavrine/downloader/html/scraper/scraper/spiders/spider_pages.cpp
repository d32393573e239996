/*
 * Holds the steps the spiders share: marking requests for the browser, passing pages and errors to
 * the caller's callback, and assembling settings, constructors and factories. On construction the
 * factory calls Scrapy's own `from_crawler`, which runs the constructor, and only then writes the
 * caller's settings to the crawl. On an answer, `hand_over` chooses between body and empty bytes
 * and calls the callback through `report`; an ordinary error on the way is logged and reported in
 * place of the content. The state in common lives on the Python spider object, in its `callback`,
 * `settings` and `logger` attributes.
 */
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"

#include <string>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/url.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {
namespace {

namespace names {
const Name playwright{"playwright"}, include_page{"playwright_include_page"}, page_methods{"playwright_page_methods"},
    wait_for_timeout{"wait_for_timeout"}, headers{"headers"}, content_type{"Content-Type"}, get{"get"},
    decode{"decode"}, utf_8{"utf-8"}, body{"body"}, url{"url"}, callback{"callback"}, logger{"logger"}, error{"error"},
    custom_settings{"custom_settings"}, settings{"settings"}, set{"set"}, priority{"priority"}, spider{"spider"},
    items{"items"}, playwright_page{"playwright_page"}, is_closed{"is_closed"}, from_crawler{"from_crawler"},
    init{"__init__"}, download_maxsize{"DOWNLOAD_MAXSIZE"}, value{"value"}, request{"request"};
}  // namespace names

// `(first, *args)`: the arguments of a call to a base class's operation.
nb::tuple with_first(nb::handle first, nb::handle args) {
    return nb::borrow<nb::tuple>(nb::make_tuple(first) + nb::borrow(args));
}

}  // namespace

// A scheme that is not a string, such as None, gives false instead of an error. Letter case is
// ignored: `HTTPS` is accepted, `ftp` is not.
bool is_web_scheme(nb::handle scheme) {
    if (!is_str(scheme)) return false;
    std::string text = to_utf8(scheme);
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text == "http" || text == "https";
}

// Changes `meta` in place and leaves its other entries alone. The page method is created anew for
// each request, because scrapy-playwright stores the call's result on that object. With
// `include_page` the handler leaves the page open in the answer's meta, and the spider then has to
// close it.
void set_rendered_meta(nb::handle meta, nb::handle page_method, bool include_page) {
    set_item(meta, names::playwright, Py_True);
    if (include_page) set_item(meta, names::include_page, Py_True);
    nb::list methods;
    methods.append(page_method(names::wait_for_timeout.handle(), kRenderWaitMs));
    set_item(meta, names::page_methods, methods);
}

nb::dict rendered_meta(nb::handle page_method, bool include_page) {
    nb::dict meta;
    set_rendered_meta(meta, page_method, include_page);
    return meta;
}

// Searches for a substring, so `text/html; charset=utf-8` counts as HTML. A missing header counts
// as another type, and a header that is not UTF-8 raises, which `hand_over` turns into a report.
bool is_html_response(nb::handle response) {
    nb::object value = response.attr(names::headers).attr(names::get)(names::content_type.handle(), nb::bytes(""));
    if (value.is_none()) value = nb::bytes("");
    nb::object text = value.attr(names::decode)(names::utf_8.handle());
    std::string storage;
    return utf8_view(text, storage).find("text/html") != std::string_view::npos;
}

void report(nb::handle spider, nb::handle url, nb::handle item) { spider.attr(names::callback)(url, item); }

void report_failure(nb::handle spider, nb::handle url, nb::handle error, std::string_view failure_prefix) {
    spider.attr(names::logger).attr(names::error)(str(cat(failure_prefix, plain_text(error))));
    report(spider, url, error);
}

// The callback runs inside the `try`, so an ordinary error raised by the callback itself is logged
// and leads to a second call for the same URL, this time with the error. An error from that second
// call is not caught here.
void hand_over(nb::handle spider, nb::handle response, std::string_view failure_prefix) {
    nb::object url;
    try {
        url = response.attr(names::url);
        nb::object item = is_html_response(response) ? response.attr(names::body) : nb::bytes("");
        report(spider, url, item);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object error = nb::borrow(e.value());
        // The URL is still unset only when reading it was what failed; it is then read once more,
        // and a repeated failure propagates.
        if (!url.is_valid()) url = response.attr(names::url);
        report_failure(spider, url, error, failure_prefix);
    }
}

// Needs a spider whose `settings` exist and can still be changed, so it runs after Scrapy's
// factory. The page limit goes first and the caller's entries follow at the same priority, where
// the later value wins: a caller's `DOWNLOAD_MAXSIZE` of 1000 replaces `MAX_PAGE_SIZE`.
void apply_caller_settings(nb::handle spider, nb::handle kwargs) {
    nb::object settings = spider.attr(names::settings);
    nb::object set = settings.attr(names::set);
    nb::dict priority;
    priority[names::priority.handle()] = names::spider.handle();
    nb::object limit = import_attr("vorn_tavrine.downloader.html.utils.web_utils", "MAX_PAGE_SIZE");
    call(set, nb::make_tuple(names::download_maxsize.handle(), limit), priority);
    nb::object caller_settings = kwarg(kwargs, names::custom_settings);
    if (!caller_settings.is_valid()) return;
    for (nb::handle entry : caller_settings.attr(names::items)()) {
        call(set, nb::make_tuple(item(entry, 0), item(entry, 1)), priority);
    }
}

// Returns the error without raising it, or None when the failure has another reason. Two signs are
// tested: the class name of the error's cause, for a body that grew too large while decoding, then
// the wording of the message, for a download that was cancelled.
nb::object size_refusal(nb::handle spider, nb::handle failure) {
    nb::object error = failure.attr(names::value);
    // Scrapy refuses a body past the limit in its download handler (expected
    // or received, a cancelled download) and one that decodes past it in its
    // decompression middleware (an IgnoreRequest from the size error).
    nb::object cause = attr_if_present(error, "__cause__");
    bool refused = cause.is_valid() && !cause.is_none() &&
                   str_equals(builtin("type")(cause).attr("__name__"), "_DecompressionMaxSizeExceeded");
    if (!refused) {
        // Depends on the text of Scrapy's message; if that wording changes, such a refusal is
        // treated as any other failure.
        const std::string text = plain_text(error);
        refused = text.find("larger than download max size") != std::string::npos;
    }
    if (!refused) return nb::none();
    // Read from the crawl's settings, so the message gives the limit in force, including one set
    // by the caller.
    nb::object limit = spider.attr(names::settings).attr("getint")(names::download_maxsize.handle());
    nb::object url = failure.attr(names::request).attr(names::url);
    return builtin("ValueError")(
        str(cat("The page at ", redact_url(plain_text(url)), " is larger than ", plain_text(limit),
                " bytes once decoded (web_utils.MAX_PAGE_SIZE, the crawl's "
                "DOWNLOAD_MAXSIZE)")));
}

nb::object spider_init_method(const ModuleHandle &module, const char *base_name,
                              void (*set_options)(nb::handle self, nb::handle kwargs), const char *doc) {
    // The lambda keeps this address and the `base_name` pointer, not copies, so both must outlive
    // the Python function. The spiders pass a namespace-scope handle and a string literal.
    const ModuleHandle *source = &module;
    return nb::cpp_function(
        [source, base_name, set_options](nb::handle self, nb::args args, nb::kwargs kwargs) {
            // The base goes first: Scrapy's constructor copies the keyword arguments onto the
            // spider, and `set_options` then has the last word on its own options.
            call(source->attr(base_name).attr(names::init), with_first(self, args), kwargs);
            set_options(self, kwargs);
        },
        nb::is_method(), nb::name("__init__"),
        nb::sig("def __init__(self, *args: typing.Any, **kwargs: typing.Any) -> None"), nb::arg("args"),
        nb::arg("kwargs"), doc);
}

nb::object from_crawler_method(const ModuleHandle &module, const char *class_name,
                               void (*configure)(nb::handle spider, nb::handle kwargs), const char *doc) {
    const ModuleHandle *source = &module;
    const std::string signature =
        cat("def from_crawler(cls, crawler: Crawler, *args: typing.Any, **kwargs: typing.Any) -> ", class_name);
    return class_method(nb::cpp_function(
        [source, class_name, configure](nb::handle cls, nb::handle crawler, nb::args args, nb::kwargs kwargs) {
            // The class is looked up at call time because it does not exist yet while its methods
            // are being made. Naming it, and not `cls`, keeps `super` correct for subclasses:
            // `cls` may be a derived spider, and the instance built is still of that derived
            // class.
            nb::object base = builtin("super")(source->attr(class_name), cls);
            nb::object spider = call(base.attr(names::from_crawler), with_first(crawler, args), kwargs);
            configure(spider, kwargs);
            return spider;
        },
        nb::name("from_crawler"), nb::arg("cls"), nb::arg("crawler"), nb::arg("args"), nb::arg("kwargs"),
        nb::sig(signature.c_str()), doc));
}

nb::object caller_settings_from_crawler(const ModuleHandle &module, const char *class_name) {
    return from_crawler_method(module, class_name, &apply_caller_settings,
                               "Builds the spider through Scrapy's factory, then sets every entry of the option "
                               "``custom_settings`` on the crawl's settings at priority \"spider\".");
}

// The dict is passed by value, but it refers to the same Python object, so the entries appear in
// the caller's dict. Without `autothrottle` its two keys are left out altogether.
void set_crawl_limits(nb::dict s, bool autothrottle) {
    s["SCHEDULER_PRIORITY_QUEUE"] = "scrapy.pqueues.DownloaderAwarePriorityQueue";
    s["CONCURRENT_REQUESTS"] = 100;
    if (autothrottle) {
        s["AUTOTHROTTLE_ENABLED"] = true;
        s["AUTOTHROTTLE_TARGET_CONCURRENCY"] = 3;
    }
    s["DNS_TIMEOUT"] = 180;
    s["RETRY_TIMES"] = 2;
}

// Both schemes go to the Playwright handler, which renders only requests whose meta asks for it
// and fetches the others over plain HTTP.
void set_browser_handlers(nb::dict s) {
    nb::dict handlers;
    handlers["http"] = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";
    handlers["https"] = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";
    nb::dict launch;
    launch["headless"] = true;
    s["DOWNLOAD_HANDLERS"] = handlers;
    s["PLAYWRIGHT_LAUNCH_OPTIONS"] = launch;
}

// Builds a new dict on each call, so spider classes that use it do not share one.
nb::dict rendered_crawl_settings() {
    nb::dict s;
    s["LOG_LEVEL"] = "INFO";
    set_browser_handlers(s);
    set_crawl_limits(s, true);
    s["TWISTED_REACTOR"] = "twisted.internet.asyncioreactor.AsyncioSelectorReactor";
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["FILE_DIRECTORY_NAME"] = "files";
    s["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"] = 4;
    s["PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT"] = 180000;
    return s;
}

// Gives None for a page that reports itself closed, so a caller such as the crawl spider's
// `errback` can close whatever it gets without checking again.
nb::object open_page(nb::handle meta) {
    nb::object page = get_item(meta, names::playwright_page.handle());
    if (page.is_none()) return nb::none();
    if (truthy(page.attr(names::is_closed)())) return nb::none();
    return page;
}

}  // namespace vt::downloader::html::scraper::scraper::spiders
