// `ZyteApiKeyNotProvidedException`: the Zyte spider was asked for without a
// Zyte API key; raised before any crawl starts.
#include "core/message_error.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html::exception {
namespace {

void init(nb::module_ &m) {
    build_message_error(m, "ZyteApiKeyNotProvidedException",
                        "Raised when the Zyte spider is chosen without a Zyte API key; ``message`` is the error's "
                        "text.",
                        "Zyte API Key not provided.");
}

}  // namespace
}  // namespace vt::downloader::html::exception

VT_MODULE("vorn_tavrine.downloader.html.exception.zyte_api_key_not_provided_exception",
          vt::downloader::html::exception::init);
