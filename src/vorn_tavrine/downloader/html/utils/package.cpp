// `vorn_tavrine.downloader.html.utils`: the URL helpers of the web page
// downloaders and the crawl spiders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html::utils {
namespace {

void init(nb::module_ &m) {
    init_package(m, "URL helpers of the web page downloaders and the crawl spiders.",
                 {{"vorn_tavrine.downloader.html.utils.web_utils",
                   {"is_valid_url", "clean_url", "generate_filename_from_url"}}});
}

}  // namespace
}  // namespace vt::downloader::html::utils

VT_PACKAGE("vorn_tavrine.downloader.html.utils", vt::downloader::html::utils::init);
