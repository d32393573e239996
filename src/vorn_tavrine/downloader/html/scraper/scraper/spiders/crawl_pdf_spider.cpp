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
// printed through the library's whole-or-nothing file (`vt::utils::AtomicFile`):
// to a hidden temporary file beside its file, renamed onto it once printed in
// full, so a print that fails (a full disk) leaves no file under the page's
// name and an earlier print of the page stays as it was. Making the file and
// moving it over (file-system calls that wait: a sync to disk) run in a
// worker thread, not on the event loop.
#include <cstring>
#include <memory>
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
    playwright_page{"playwright_page"}, hexdigest{"hexdigest"}, open_print_file{"_open_print_file"},
    print_file_name{"_print_file_name"}, commit_print_file{"_commit_print_file"},
    discard_print_file{"_discard_print_file"}, to_thread{"_to_thread"};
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
            file = await _to_thread(_open_print_file, path)
            try:
                await page.pdf(path=_print_file_name(file))
                await _to_thread(_commit_print_file, file)
            finally:
                _discard_print_file(file)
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

// The name of the capsules that hold a print's file: a capsule of any other
// kind is refused.
constexpr const char *kPrintFileCapsule = "vorn_tavrine.print_file";

// A page's file while it is printed, held by the coroutine in a capsule: the
// file made beside the page's file (errors are OSErrors naming the page's
// file), the name the browser library prints to, the move over the page's
// file, and the end of the coroutine's hold (a file never moved over is
// removed once nobody holds it). A move under way in its worker thread holds
// the file too, so a coroutine cancelled meanwhile drops only its own hold.
using PrintFile = std::shared_ptr<utils::AtomicFile>;

nb::object open_print_file(nb::handle path) {
    auto held = std::make_unique<PrintFile>(std::make_shared<utils::AtomicFile>(path));
    return nb::capsule(held.release(), kPrintFileCapsule, [](void *p) noexcept { delete static_cast<PrintFile *>(p); });
}

PrintFile &held_print_file(nb::handle capsule) {
    const char *kind = nb::isinstance<nb::capsule>(capsule) ? nb::borrow<nb::capsule>(capsule).name() : nullptr;
    if (!kind || std::strcmp(kind, kPrintFileCapsule) != 0) raise(PyExc_TypeError, "not a print's file");
    return *static_cast<PrintFile *>(nb::borrow<nb::capsule>(capsule).data());
}

PrintFile open_print(nb::handle capsule) {
    PrintFile file = held_print_file(capsule);
    if (!file) raise(PyExc_ValueError, "the print's file is closed");
    return file;
}

nb::str print_file_name(nb::handle capsule) { return open_print(capsule)->name_for_writer(); }

void commit_print_file(nb::handle capsule) { open_print(capsule)->commit(); }

void discard_print_file(nb::handle capsule) { held_print_file(capsule).reset(); }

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
    set_item(globals, names::open_print_file, nb::cpp_function(&open_print_file));
    set_item(globals, names::print_file_name, nb::cpp_function(&print_file_name));
    set_item(globals, names::commit_print_file, nb::cpp_function(&commit_print_file));
    set_item(globals, names::discard_print_file, nb::cpp_function(&discard_print_file));
    set_item(globals, names::to_thread, import_attr("asyncio", "to_thread"));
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
