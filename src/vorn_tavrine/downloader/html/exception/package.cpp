// `vorn_tavrine.downloader.html.exception`: the errors of the scraping
// machinery.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html::exception {
namespace {

// The module paths and class names here are plain strings that must match the `VT_MODULE`
// registrations and the names the error modules give to `build_message_error`; the compiler does
// not check them, so a rename touches both places.
void init(nb::module_ &m) {
    init_package(
        m, "Errors of the scraping machinery.",
        {{"vorn_tavrine.downloader.html.exception.item_scrape_failed_exception", {"ItemScrapeFailedException"}},
         {"vorn_tavrine.downloader.html.exception.zyte_api_key_not_provided_exception",
          {"ZyteApiKeyNotProvidedException"}}});
}

}  // namespace
}  // namespace vt::downloader::html::exception

VT_PACKAGE("vorn_tavrine.downloader.html.exception", vt::downloader::html::exception::init);
