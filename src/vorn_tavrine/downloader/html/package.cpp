// `vorn_tavrine.downloader.html`: the web page downloaders' package. Its
// subpackages hold the scraping errors, the URL helpers and the crawler.
// Importing it imports the URL helpers and all four page downloaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html {
namespace {

void init(nb::module_ &m) {
    // The `utils` subpackage is set on the package by its import.
    init_package(m, "Web page downloaders and the crawling machinery they run.",
                 {{"vorn_tavrine.downloader.html.utils", {}},
                  {"vorn_tavrine.downloader.html.firecrawl_downloader", {"HTMLFirecrawlDownloader"}},
                  {"vorn_tavrine.downloader.html.html_downloader", {"HTMLDownloader"}},
                  {"vorn_tavrine.downloader.html.playwright_downloader", {"PlaywrightDownloader"}},
                  {"vorn_tavrine.downloader.html.requests_downloader", {"RequestsDownloader"}}},
                 {"HTMLDownloader", "RequestsDownloader", "HTMLFirecrawlDownloader", "PlaywrightDownloader", "utils"});
}

}  // namespace
}  // namespace vt::downloader::html

VT_PACKAGE("vorn_tavrine.downloader.html", vt::downloader::html::init);
