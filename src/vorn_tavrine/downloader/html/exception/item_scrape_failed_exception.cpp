// `ItemScrapeFailedException`: web content could not be scraped (a source
// that is no URL, a download that brought nothing back, a failed page).
#include "core/message_error.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html::exception {
namespace {

void init(nb::module_ &m) {
    build_message_error(m, "ItemScrapeFailedException",
                        "Raised when web content cannot be scraped; ``message`` is the error's text.",
                        "Item failed to be scraped.");
}

}  // namespace
}  // namespace vt::downloader::html::exception

VT_MODULE("vorn_tavrine.downloader.html.exception.item_scrape_failed_exception", vt::downloader::html::exception::init);
