// `vorn_tavrine.downloader.html`: the web page downloaders' package. Its
// subpackages hold the scraping errors, the URL helpers and the crawler.
// Importing it imports the URL helpers and all four page downloaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html {
namespace {

void init(nb::module_ &m) {
    m.doc() = "Web page downloaders and the crawling machinery they run.";
    m.attr("utils") = import("vorn_tavrine.downloader.html.utils");
    bind_names(m, "vorn_tavrine.downloader.html.firecrawl_downloader", {"HTMLFirecrawlDownloader"});
    bind_names(m, "vorn_tavrine.downloader.html.html_downloader", {"HTMLDownloader"});
    bind_names(m, "vorn_tavrine.downloader.html.playwright_downloader", {"PlaywrightDownloader"});
    bind_names(m, "vorn_tavrine.downloader.html.requests_downloader", {"RequestsDownloader"});
    nb::list all;
    for (const char *name :
         {"HTMLDownloader", "RequestsDownloader", "HTMLFirecrawlDownloader", "PlaywrightDownloader", "utils"})
        all.append(nb::str(name));
    m.attr("__all__") = all;
}

}  // namespace
}  // namespace vt::downloader::html

VT_PACKAGE("vorn_tavrine.downloader.html", vt::downloader::html::init);
