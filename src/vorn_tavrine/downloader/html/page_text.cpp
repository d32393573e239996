/*
 * Decodes fetched pages to text and supplies the metadata, file saving and name binding that the
 * page downloaders share. `decode_page` tries sources of a character set in order of reliability
 * and falls back to UTF-8. The metadata and saving helpers hold no state: they look up classes and
 * functions on the Python module the caller passes in. That module must therefore have the names
 * bound first, through `bind_page_downloader_names` or by its own bindings.
 */
#include "vorn_tavrine/downloader/html/page_text.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <string_view>

#include "core/py.hpp"

namespace vt::downloader::html {
namespace {

// Counted in bytes; a declaration beyond this point is not seen, which keeps the search short on
// large pages.
constexpr size_t kMetaWindow = 4096;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Quotes, ";" and spaces are not in the set, so they end the name.
bool token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
}

// The value of the first "charset=" in `text` (lower case), or "".
std::string charset_in(std::string_view text, size_t from = 0, size_t to = std::string_view::npos) {
    to = std::min(to, text.size());
    for (size_t at = text.find("charset", from); at != std::string_view::npos && at < to;
         at = text.find("charset", at + 7)) {
        size_t i = at + 7;
        while (i < to && (text[i] == ' ' || text[i] == '\t')) ++i;
        // A "charset" without "=" is ordinary text, so the search moves on to the next one.
        if (i >= to || text[i] != '=') continue;
        ++i;
        while (i < to && (text[i] == ' ' || text[i] == '\t' || text[i] == '"' || text[i] == '\'')) ++i;
        size_t end = i;
        while (end < to && token_char(text[end])) ++end;
        if (end > i) return std::string(text.substr(i, end - i));
    }
    return {};
}

// The charset of the first <meta> tag in the window that declares one.
std::string meta_charset(std::string_view body) {
    // Lower-casing makes the search case-blind: `<META CHARSET="UTF-8">` yields "utf-8".
    const std::string head = lower(body.substr(0, kMetaWindow));
    for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
        const size_t end = head.find('>', at);
        std::string found = charset_in(head, at, end == std::string::npos ? head.size() : end);
        if (!found.empty()) return found;
    }
    return {};
}

// The codec's canonical name when Python knows it, else "".
std::string known_codec(const std::string &name) {
    if (name.empty()) return {};
    try {
        return to_utf8(import_attr("codecs", "lookup")(str(name)).attr("name"));
    } catch (nb::python_error &e) {
        // An unknown name counts as no declaration, so `decode_page` goes on to its next source.
        if (!e.matches(PyExc_LookupError)) throw;
        return {};
    }
}

}  // namespace

nb::str decode_page(nb::handle body, nb::handle content_type) {
    const std::string_view bytes = bytes_view(body);
    // A byte order mark outranks what is declared. "utf-8-sig" strips the mark from the text, and
    // "utf-16" reads the byte order from it.
    std::string codec;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        codec = "utf-8-sig";
    else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
        codec = "utf-16";
    if (codec.empty() && !content_type.is_none())
        codec = known_codec(charset_in(lower(to_utf8(nb::str(content_type)))));
    if (codec.empty()) codec = known_codec(meta_charset(bytes));
    if (codec.empty()) codec = "utf-8";
    return nb::str(body.attr("decode")(str(codec), "replace"));
}

std::string local_now(const char *format) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// `model_dump` turns the record into a plain dict, ready to be placed in the page's mapping.
nb::object page_metadata(nb::handle module, nb::handle url) {
    nb::object metadata =
        module.attr("ElementMetadata")(nb::arg("source") = url, nb::arg("source_type") = module.attr("HTML"),
                                       nb::arg("loaded_datetime") = str(local_now()));
    return metadata.attr("model_dump")();
}

nb::object save_page_file(nb::handle module, nb::handle mapping, nb::handle output, nb::handle url) {
    nb::object stem = module.attr("generate_filename_from_url")(url);
    return module.attr("save_to_json")(mapping, output, stem);
}

void bind_page_downloader_names(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.downloader.base_downloader", {"BaseDownloader"});
    bind_names(m, "vorn_tavrine.model.element_metadata", {"ElementMetadata", "HTML"});
    bind_names(m, "vorn_tavrine.utils.file_utils", {"save_to_json"});
    bind_names(m, "vorn_tavrine.downloader.html.utils.web_utils", {"generate_filename_from_url"});
}

}  // namespace vt::downloader::html
