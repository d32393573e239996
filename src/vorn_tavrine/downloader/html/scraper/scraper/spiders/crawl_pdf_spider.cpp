// `CrawlPDFSpider`: the site crawl spider that prints every HTML page linked
// from a start page to a PDF file in the working directory, with the
// Playwright download handler's browser, and reports the page as its base
// does. It goes no deeper than the start pages' links.
//
// Every browser page handed over to the spider is closed once the spider is
// done with it (printed, not HTML, failed, a start page, a failed request),
// so the context's page limit never fills with pages nobody will close. The
// file name is the cleaned URL cut to 60 characters, "_", the first 12 hex
// digits of the SHA-256 of the whole URL, and ".pdf": two pages whose cleaned
// URLs agree in their first 60 characters get different files. A page is
// printed to a hidden temporary file beside its file and renamed onto it once
// printed in full: a print that fails (a full disk) leaves no file under the
// page's name, and an earlier print of the page stays as it was.
#include <string>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"
#include "vorn_tavrine/utils/file_utils.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {
namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_pdf_spider";
constexpr const char *kClass = "CrawlPDFSpider";
const ModuleHandle this_module{kModule};

// Characters of the cleaned URL kept in a file name, and hex digits of the
// URL's digest after them.
constexpr Py_ssize_t kNameStemLength = 60;
constexpr std::size_t kDigestLength = 12;

namespace names {
const Name meta{"meta"}, errback{"errback"}, url{"url"}, body{"body"}, logger{"logger"}, info{"info"},
    playwright_page{"playwright_page"}, hexdigest{"hexdigest"}, temp_file_beside{"_temp_file_beside"},
    move_over{"_move_over"}, discard_file{"_discard_file"};
}  // namespace names

// The frame of the coroutines; the decisions, names and reports are C++.
constexpr const char *kCoroutines = R"PY(
async def start(self) -> AsyncIterator[Request]:
    """One browser request per start URL, in order, each asking for its browser page."""
    for url in self.start_urls:
        yield _start_request(self, url)


async def parse_start_url(self, response: Response, **kwargs: Any) -> None:
    """A start page is neither printed nor reported: its browser page is closed at once."""
    await _release_page(response)


async def parse_web(self, response: Response) -> None:
    """Prints an HTML page to its PDF file and reports it (other pages with empty bytes); no request."""
    try:
        job = _print_job(self, response)
        if job is None:
            await _release_page(response)
            item = b""
        else:
            page, path = job
            temp = _temp_file_beside(path)
            try:
                await page.pdf(path=temp)
                _move_over(temp, path)
            except BaseException:
                _discard_file(temp)
                raise
            await page.close()
            item = _printed(self, response)
        self.callback(response.url, item)
    except Exception as error:
        await _release_page(response)
        _report_failure(self, response, error)


async def _release_page(response):
    page = _open_page(response.meta)
    if page is not None:
        try:
            await page.close()
        except Exception:
            pass  # the browser or its context is gone, and the page with it
)PY";

void set_browser_entries(nb::handle self, nb::handle request) {
    set_rendered_meta(request.attr(names::meta), this_module.attr("PageMethod"), true);
    nb::setattr(request, names::errback, self.attr(names::errback));
}

nb::object start_request(nb::handle self, nb::handle url) {
    nb::dict kwargs;
    kwargs[names::meta.handle()] = rendered_meta(this_module.attr("PageMethod"), true);
    kwargs[names::errback.handle()] = self.attr(names::errback);
    return call(this_module.attr("Request"), nb::make_tuple(url), kwargs);
}

nb::handle add_playwright(nb::handle self, nb::handle request, nb::handle) {
    set_browser_entries(self, request);
    return request;
}

nb::str pdf_file_name(nb::handle url) {
    nb::object stem = slice(this_module.attr("clean_url")(url), 0, kNameStemLength);
    std::string storage;
    std::string_view bytes = utf8_view(url, storage);
    nb::object digest = import_attr("hashlib", "sha256")(nb::bytes(bytes.data(), bytes.size()));
    std::string hex = to_utf8(digest.attr(names::hexdigest)());
    return str(cat(to_utf8(stem), "_", std::string_view(hex).substr(0, kDigestLength), ".pdf"));
}

// (browser page, file name) for an HTML page; None for any other page.
nb::object print_job(nb::handle, nb::handle response) {
    if (!is_html_response(response)) return nb::none();
    nb::object page = subscript(response.attr(names::meta), names::playwright_page);
    return nb::make_tuple(page, pdf_file_name(response.attr(names::url)));
}

nb::object printed(nb::handle self, nb::handle response) {
    nb::object url = response.attr(names::url);
    self.attr(names::logger).attr(names::info)(str(cat("Saved PDF for ", plain_text(url))));
    return response.attr(names::body);
}

void report_print_failure(nb::handle self, nb::handle response, nb::handle error) {
    report_failure(self, response.attr(names::url), error, "Failed to parse web: ");
}

void init(nb::module_ &m) {
    nb::object base = crawl_base_spider_class();
    m.attr("CrawlBaseSpider") = base;
    m.attr("Request") = import_attr("scrapy.http", "Request");
    m.attr("Response") = import_attr("scrapy.http", "Response");
    m.attr("PageMethod") = import_attr("scrapy_playwright.page", "PageMethod");
    m.attr("clean_url") = import_attr("vorn_tavrine.downloader.html.utils", "clean_url");

    nb::dict globals;
    globals["_start_request"] = nb::cpp_function(&start_request);
    globals["_open_page"] = nb::cpp_function(&open_page);
    globals["_print_job"] = nb::cpp_function(&print_job);
    globals["_printed"] = nb::cpp_function(&printed);
    globals["_report_failure"] = nb::cpp_function(&report_print_failure);
    set_item(globals, names::temp_file_beside, nb::cpp_function(&vt::utils::temp_file_beside));
    set_item(globals, names::move_over, nb::cpp_function(&vt::utils::move_over));
    set_item(globals, names::discard_file, nb::cpp_function(&vt::utils::discard_file));
    globals["Any"] = import_attr("typing", "Any");
    globals["AsyncIterator"] = import_attr("collections.abc", "AsyncIterator");
    globals["Request"] = m.attr("Request");
    globals["Response"] = m.attr("Response");
    nb::dict coroutines = define_python(m, kCoroutines, globals);

    ClassBuilder(m, kClass)
        .base(base)
        .doc(
            "Prints every HTML page linked from a start page to a PDF file in the working directory (the "
            "cleaned URL cut to 60 characters, \"_\", 12 hex digits of the URL's SHA-256, \".pdf\") and reports "
            "it to ``callback(url, item)`` as the site crawl spider does. Start pages are neither printed nor "
            "reported, and printed pages are not searched for links.")
        .attr("name", nb::str("crawl_pdf_spider"))
        .def("add_playwright", &add_playwright,
             nb::sig("def add_playwright(self, request: Request, _: Response) -> Request"), nb::arg("request"),
             nb::arg("_").none(),
             "Makes a request of the crawl rule a browser request whose page is handed over (and closed by "
             "``errback`` when the request fails), and returns it.")
        .method("start", python_method(coroutines, kClass, "start"))
        .method("parse_start_url", python_method(coroutines, kClass, "parse_start_url"))
        .method("parse_web", python_method(coroutines, kClass, "parse_web"))
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_MODULE(vt::downloader::html::scraper::scraper::spiders::kModule,
          vt::downloader::html::scraper::scraper::spiders::init);
