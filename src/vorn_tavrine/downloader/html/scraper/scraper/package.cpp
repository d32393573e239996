// `vorn_tavrine.downloader.html.scraper.scraper`: frames the spiders
// package; imports and exports nothing.
#include "core/registry.hpp"

namespace vt::downloader::html::scraper::scraper {
namespace {

void init(nb::module_ &m) { m.doc() = "The crawler: its spiders live in the package `spiders`."; }

}  // namespace
}  // namespace vt::downloader::html::scraper::scraper

VT_PACKAGE("vorn_tavrine.downloader.html.scraper.scraper", vt::downloader::html::scraper::scraper::init);
