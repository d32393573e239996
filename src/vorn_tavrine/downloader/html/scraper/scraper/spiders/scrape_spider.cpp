// `ScrapeSpider`: fetches each start URL once with Scrapy and hands every
// answer to the caller's `callback` as (final URL, content): the raw body of
// an HTML page (the media type compared without regard to letter case),
// empty bytes for any other content, or the error raised while the answer was
// read. It follows no links and yields nothing. A start page refused for its
// size (past the crawl's DOWNLOAD_MAXSIZE, which the spiders take from
// `web_utils.MAX_PAGE_SIZE`) is reported as a ValueError that says so; any
// other failed request is not reported.
#include <string>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {
namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider";
constexpr const char *kClass = "ScrapeSpider";
const ModuleHandle this_module{kModule};

namespace names {
const Name start_urls{"start_urls"}, allowed_domains{"allowed_domains"}, callback{"callback"},
    removed_components{"removed_components"}, headers{"headers"}, body{"body"}, url{"url"}, logger{"logger"},
    error{"error"}, get_content_type{"get_content_type"};
}  // namespace names

// Scrapy's constructor has already copied the keyword arguments onto the spider; this step fills
// in the options that were left out. A new list is made for each spider, so one spider's defaults
// are not shared with another. An empty `allowed_domains` sets no limit on the domains.
void set_options(nb::handle self, nb::handle kwargs) {
    nb::object start = kwarg(kwargs, names::start_urls);
    nb::setattr(self, names::start_urls, start.is_valid() ? start : nb::object(nb::list()));
    nb::object domains = kwarg(kwargs, names::allowed_domains);
    nb::setattr(self, names::allowed_domains, domains.is_valid() ? domains : nb::object(nb::list()));
    nb::setattr(self, names::callback, kwarg(kwargs, names::callback, nb::none()));
    nb::setattr(self, names::removed_components, kwarg(kwargs, names::removed_components, nb::none()));
}

constexpr const char *kCoroutines = R"PY(
async def start(self):
    """One request per start URL, in the order of ``start_urls``."""
    for url in self.start_urls:
        yield _start_request(self, url)
)PY";

// With `dont_filter`, a URL listed twice in `start_urls` is fetched and reported twice. No
// callback is named, so answers go to `parse`; failures go to `_report_oversized_page`, which is
// looked up on the instance and can be overridden.
nb::object start_request(nb::handle self, nb::handle url) {
    nb::dict kwargs;
    kwargs["dont_filter"] = true;
    kwargs["errback"] = self.attr("_report_oversized_page");
    return call(this_module.attr("Request"), nb::make_tuple(url), kwargs);
}

// A failure has no answer to take a URL from, so the URL reported is that of the failed request.
// For a failure that is not a size refusal, such as a DNS error, `size_refusal` gives None and the
// caller hears nothing.
void report_oversized_page(nb::handle self, nb::handle failure) {
    nb::object refusal = size_refusal(self, failure);
    if (refusal.is_none()) return;
    report(self, failure.attr("request").attr(names::url), refusal);
}

// Scrapy keeps header values as bytes, hence the bytes default and the decoding. A value that is
// not valid UTF-8 raises here; `parse` catches that and reports the error as the page's content.
nb::str get_content_type(nb::handle, nb::handle response) {
    nb::object value = response.attr(names::headers).attr("get")("Content-Type", nb::bytes(""));
    if (value.is_none()) value = nb::bytes("");
    return nb::str(value.attr("decode")("utf-8"));
}

// Only the reading of the answer is inside the `try`. The caller's callback runs after it, once
// per answer, so an exception from the callback goes on to Scrapy and is not reported back as a
// page error.
void parse(nb::handle self, nb::handle response, nb::kwargs) {
    nb::object content;
    try {
        // Called through the instance, so a subclass can replace how the type is determined.
        nb::object type = self.attr(names::get_content_type)(response);
        std::string storage;
        std::string lowered(utf8_view(type, storage));
        // Lowers ASCII letters only, in a copy of the header. `Text/HTML; Charset=UTF-8` becomes
        // `text/html; charset=utf-8`, and the substring search below then accepts it whatever
        // parameters follow the type.
        for (char &c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        content =
            lowered.find("text/html") != std::string::npos ? response.attr(names::body) : nb::object(nb::bytes(""));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        // The exception object itself becomes the content, so a callback has to tell an exception
        // from bytes. Errors that `is_ordinary_error` rejects were rethrown above and are not
        // reported.
        content = nb::borrow(e.value());
        self.attr(names::logger).attr(names::error)(str(cat("Error parsing response: ", plain_text(content))));
    }
    self.attr(names::callback)(response.attr(names::url), content);
}

// Sets neither browser handlers nor a reactor, since this spider uses Scrapy's ordinary download.
// A subclass that renders pages has to bring its own full dict.
nb::dict class_settings() {
    nb::dict s;
    s["LOG_LEVEL"] = "INFO";
    set_crawl_limits(s, false);
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["FILE_DIRECTORY_NAME"] = "files";
    return s;
}

// `Spider` and `Request` must be bound under these names: the constructor looks up its base as
// `Spider` on this module, and `start_request` looks up `Request`.
void init(nb::module_ &m) {
    m.doc() = "The scrape spider: each start URL fetched once and reported to the callback.";
    m.attr("Spider") = import_attr("scrapy", "Spider");
    m.attr("Response") = import_attr("scrapy.http", "Response");
    m.attr("Crawler") = import_attr("scrapy.crawler", "Crawler");
    m.attr("Request") = import_attr("scrapy", "Request");
    m.attr("Failure") = import_attr("twisted.python.failure", "Failure");

    // `start` is an async generator and therefore written in Python; this entry gives it the C++
    // function that builds each request.
    nb::dict helpers;
    helpers["_start_request"] = nb::cpp_function(&start_request, nb::arg("self"), nb::arg("url"));
    nb::dict coroutines = define_python(m, kCoroutines, helpers);

    // `_report_oversized_page` and `get_content_type` are looked up by these names from
    // `start_request` and `parse`, so a rename has to be made in both places.
    ClassBuilder(m, kClass)
        .base(m.attr("Spider"))
        .doc(
            "Fetches each start URL once and reports every answer to ``callback(url, content)``: the raw body of "
            "an HTML page, empty bytes for other content, or the error raised while the answer was read.")
        .attr("name", nb::str("scrape_spider"))
        .attr("custom_settings", class_settings())
        .method("__init__",
                spider_init_method(
                    this_module, "Spider", &set_options,
                    "Builds the spider through Scrapy's spider with every argument, then sets its options.\n\n"
                    "Options (keyword arguments): ``start_urls`` (default []), ``allowed_domains`` (default []), "
                    "``callback`` (default None), ``removed_components`` (default None), ``custom_settings`` (read by "
                    "``from_crawler``)."))
        .def("parse", &parse, nb::sig("def parse(self, response: Response, **kwargs: typing.Any) -> None"),
             nb::arg("response"), nb::arg("kwargs"),
             "Reports the response to ``callback`` with its final URL and its content.")
        .def("get_content_type", &get_content_type, nb::sig("def get_content_type(self, response: Response) -> str"),
             nb::arg("response"), "The response's Content-Type header (empty when absent), decoded as strict UTF-8.")
        .method("start", python_method(coroutines, kClass, "start"))
        .def("_report_oversized_page", &report_oversized_page,
             nb::sig("def _report_oversized_page(self, failure: Failure) -> None"), nb::arg("failure"),
             "The start requests' error callback: reports a page refused for its size to ``callback`` as a "
             "ValueError that says so; other failures are not reported.")
        .method("from_crawler", caller_settings_from_crawler(this_module, kClass))
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_MODULE(vt::downloader::html::scraper::scraper::spiders::kModule,
          vt::downloader::html::scraper::scraper::spiders::init);
