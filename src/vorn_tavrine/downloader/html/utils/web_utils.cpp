// `web_utils`: URL helpers shared by the web page downloaders and the crawl
// spiders. `clean_url` turns a URL into a file-name stem.
#include "vorn_tavrine/downloader/html/utils/web_utils.hpp"

#include <string>

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::downloader::html::utils {

std::string clean_url(std::string_view url) {
    // The nine characters are ASCII, so a byte walk over UTF-8 never touches
    // a multi-byte character.
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '/':
            case '\\':
            case '|':
            case '?':
            case '*': c = '_'; break;
            default: break;
        }
        if (c == '_' && !out.empty() && out.back() == '_') continue;
        out.push_back(c);
    }
    return out;
}

namespace {

nb::str clean_url_py(nb::handle url) {
    std::string storage;
    return str_from_utf8(clean_url(utf8_view(url, storage)));
}

void init(nb::module_ &m) {
    m.def("clean_url", &clean_url_py, nb::sig("def clean_url(url: str) -> str"), nb::arg("url").none(),
          "The URL as a file-name stem: each of < > : \" / \\ | ? * becomes \"_\", then every run of \"_\" "
          "collapses to one. Nothing else changes and nothing is cut.");
}

}  // namespace
}  // namespace vt::downloader::html::utils

VT_MODULE("vorn_tavrine.downloader.html.utils.web_utils", vt::downloader::html::utils::init);
