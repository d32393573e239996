// `PlaywrightScrapeSpider`: the scrape spider with every start request
// fetched through scrapy-playwright's browser, each page left 5000 ms to its
// scripts before its HTML is taken. Results go to `callback(url, content)`
// exactly as with `ScrapeSpider`.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/downloader/html/scraper/scraper/spiders/spider_pages.hpp"

namespace vt::downloader::html::scraper::scraper::spiders {
namespace {

constexpr const char *kModule = "vorn_tavrine.downloader.html.scraper.scraper.spiders.playwright_scrape_spider";
constexpr const char *kClass = "PlaywrightScrapeSpider";
const ModuleHandle this_module{kModule};

constexpr const char *kCoroutines = R"PY(
async def start(self):
    """One browser request per start URL, in the order of ``start_urls``."""
    for url in self.start_urls:
        yield _start_request(url)
)PY";

// Without a callback the answer goes to the spider's `parse`, inherited from `ScrapeSpider`.
// `dont_filter` is not set, so Scrapy's duplicate filter applies to repeated start URLs. `false`
// leaves the page object out of the meta, and the handler closes the page on its own.
nb::object start_request(nb::handle url) {
    nb::dict kwargs;
    kwargs["meta"] = rendered_meta(this_module.attr("PageMethod"), false);
    return call(this_module.attr("Request"), nb::make_tuple(url), kwargs);
}

void init(nb::module_ &m) {
    m.doc() = "The Playwright scrape spider: the scrape spider with pages rendered by a headless browser.";
    m.attr("Request") = import_attr("scrapy", "Request");
    m.attr("PageMethod") = import_attr("scrapy_playwright.page", "PageMethod");
    // Has to come before the class is built, because the base is read from `m`.
    bind_names(m, "vorn_tavrine.downloader.html.scraper.scraper.spiders.scrape_spider", {"ScrapeSpider"});

    nb::dict helpers;
    helpers["_start_request"] = nb::cpp_function(&start_request, nb::arg("url"));
    nb::dict coroutines = define_python(m, kCoroutines, helpers);

    // Only the name, the settings and `start` differ from the base; the constructor, `parse` and
    // `from_crawler` are inherited. The `custom_settings` dict hides the base's dict instead of
    // merging with it, so `rendered_crawl_settings` has to list the common entries again.
    ClassBuilder(m, kClass)
        .base(m.attr("ScrapeSpider"))
        .doc(
            "The scrape spider with every start page rendered by the Playwright download handler's headless "
            "browser and left 5000 ms to its scripts before its HTML is reported.")
        .attr("name", nb::str("playwright_scrape_spider"))
        .attr("custom_settings", rendered_crawl_settings())
        .method("start", python_method(coroutines, kClass, "start"))
        .build();
}

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper::spiders

VT_MODULE(vt::downloader::html::scraper::scraper::spiders::kModule,
          vt::downloader::html::scraper::scraper::spiders::init);
