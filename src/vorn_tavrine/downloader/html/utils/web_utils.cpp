// `web_utils`: URL helpers shared by the web page downloaders and the crawl
// spiders. `is_valid_url` tests for a scheme and an authority, `clean_url`
// turns a URL into a file-name stem and `generate_filename_from_url` makes a
// unique, length-bounded stem from it.
#include "vorn_tavrine/downloader/html/utils/web_utils.hpp"

#include <algorithm>
#include <string>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"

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

// The stem's random suffix: "_" and eight hexadecimal digits.
constexpr Py_ssize_t kSuffixLength = 9;
// The most UTF-8 bytes of the base: a file name has at most 255 bytes, and the
// saved file's name is the stem (base and suffix) and ".json".
constexpr Py_ssize_t kMaxBaseBytes = 255 - kSuffixLength - 5;

bool is_valid_url(nb::handle url) {
    nb::object parts;
    try {
        parts = import_attr("urllib.parse", "urlsplit")(url);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ValueError)) throw;  // a malformed authority
        return false;
    }
    return truthy(parts.attr("scheme")) && truthy(parts.attr("netloc"));
}

nb::str clean_url_py(nb::handle url) {
    std::string storage;
    return str_from_utf8(clean_url(utf8_view(url, storage)));
}

// The length of a code point in UTF-8 (a lone surrogate counts as the three
// bytes its escape would take, never less than the file system sees).
Py_ssize_t utf8_length(Py_UCS4 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

nb::object generate_filename_from_url(nb::handle url, Py_ssize_t max_filename_len) {
    nb::object token = slice(import_attr("uuid", "uuid4")().attr("hex"), 0, 8);
    nb::str base = clean_url_py(url);
    const StrChars chars(base);
    Py_ssize_t keep = std::min(chars.size(), std::max<Py_ssize_t>(max_filename_len - kSuffixLength, 1));
    // Then whole characters come off the end until the stem and ".json" fit
    // in a file name of the file system.
    Py_ssize_t bytes = 0;
    for (Py_ssize_t i = 0; i < keep; ++i) bytes += utf8_length(chars[i]);
    while (keep > 0 && bytes > kMaxBaseBytes) bytes -= utf8_length(chars[--keep]);
    return substring(base, 0, keep) + nb::str("_") + nb::str(token);
}

// What a page downloader holds of one page, in bytes once its content
// encoding is undone.
constexpr long long kDefaultMaxPageSize = 64LL << 20;

void init(nb::module_ &m) {
    m.attr("MAX_PAGE_SIZE") = kDefaultMaxPageSize;
    m.def("is_valid_url", &is_valid_url, nb::sig("def is_valid_url(url: str) -> bool"), nb::arg("url").none(),
          "Whether the URL has a scheme and an authority (any scheme; the host is not resolved). A malformed "
          "authority gives False.");
    m.def("clean_url", &clean_url_py, nb::sig("def clean_url(url: str) -> str"), nb::arg("url").none(),
          "The URL as a file-name stem: each of < > : \" / \\ | ? * becomes \"_\", then every run of \"_\" "
          "collapses to one. Nothing else changes and nothing is cut.");
    m.def("generate_filename_from_url", &generate_filename_from_url,
          nb::sig("def generate_filename_from_url(url: str, max_filename_len: int = 128) -> str"),
          nb::arg("url").none(), nb::arg("max_filename_len") = 128,
          "A unique file-name stem for the URL: the cleaned URL cut to max_filename_len - 9 characters (at least "
          "one), then to whole characters within 241 bytes of UTF-8 so that the stem and \".json\" make a file "
          "name of at most 255 bytes, then \"_\" and 8 random hexadecimal digits.");
}

}  // namespace
}  // namespace vt::downloader::html::utils

VT_MODULE("vorn_tavrine.downloader.html.utils.web_utils", vt::downloader::html::utils::init);
