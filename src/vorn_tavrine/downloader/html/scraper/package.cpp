// `vorn_tavrine.downloader.html.scraper`: frames the crawler code; imports
// and exports nothing.
#include "core/registry.hpp"

namespace vt::downloader::html::scraper {
namespace {

void init(nb::module_ &m) { m.doc() = "The crawling machinery: the crawl executor's module and the crawler package."; }

}  // namespace
}  // namespace vt::downloader::html::scraper

VT_PACKAGE("vorn_tavrine.downloader.html.scraper", vt::downloader::html::scraper::init);
