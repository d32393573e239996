// `vorn_tavrine.downloader.html`: the web page downloaders' package. Its
// subpackages hold the scraping errors, the URL helpers and the crawler.
#include "core/registry.hpp"

namespace vt::downloader::html {
namespace {

void init(nb::module_ &m) { m.doc() = "Web page downloaders and the crawling machinery they run."; }

}  // namespace
}  // namespace vt::downloader::html

VT_PACKAGE("vorn_tavrine.downloader.html", vt::downloader::html::init);
