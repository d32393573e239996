// Downloaded-HTML files (recognising and reading them), page-head metadata,
// the title element and relative addresses.
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lazy.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/exception/html_load_exception.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::html::utils {
namespace {

constexpr const char *CONTENT_KEY = "content";
constexpr const char *ELEMENT_METADATA_KEY = "element_metadata";
constexpr const char *kMetadataKeysMessage = "element_metadata should contain source_type, source, and loaded_datetime";
constexpr const char *kHeadErrorPrefix = "Failed to get metadata from response: ";
// The caller's record of the page, which the page's own meta tags never replace.
constexpr std::array<const char *, 3> kRequiredKeys{"source_type", "source", "loaded_datetime"};

const ModuleHandle this_module{kHtmlUtilsModule};
const ModuleStep deepcopy_step{this_module, "deepcopy"};

namespace names {
const Name lower{"lower"}, get{"get"}, json{"json"}, load{"load"}, close{"close"}, is_html_json{"is_html_json"},
    datetime{"datetime"}, now{"now"}, strftime{"strftime"}, css{"css"}, attrib{"attrib"}, keys{"keys"}, url{"url"},
    strip{"strip"}, ElementMetadata{"ElementMetadata"}, deepcopy{"deepcopy"}, Element{"Element"}, title{"title"},
    metadata{"metadata"}, html_tags{"html_tags"}, urlparse{"urlparse"}, netloc{"netloc"}, scheme{"scheme"},
    urljoin{"urljoin"}, is_html_content{"is_html_content"}, resolve_relative_url{"resolve_relative_url"};
}  // namespace names

// Whether `text` holds `needle` (lower-case ASCII) with its letters in
// either case.
bool holds_ascii_folded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    for (size_t at = text.find(needle.front()); at != std::string_view::npos && at + needle.size() <= text.size();
         at = text.find(needle.front(), at + 1)) {
        size_t k = 1;
        while (k < needle.size() &&
               static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + k]))) == needle[k])
            ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

bool is_html_content(nb::handle content) {
    // In a str, only the ASCII letters lower-case to the letters of the two
    // tags, so they are looked for with their letters folded, the text left
    // as it is.
    if (is_exact_str(content)) {
        std::string storage;
        const std::string_view text = utf8_view(content, storage);
        return holds_ascii_folded(text, "<html") && holds_ascii_folded(text, "</html>");
    }
    nb::object lowered = content.attr(names::lower)();
    return contains(lowered, nb::str("<html")) && contains(lowered, nb::str("</html>"));
}

bool is_mapping(nb::handle value) {
    if (nb::isinstance<nb::dict>(value)) return true;
    static constinit const LazyImport mapping{"collections.abc", "Mapping"};
    return is_instance(value, mapping);
}

bool is_html_json(nb::handle data) {
    if (!is_mapping(data)) return false;
    nb::object content = data.attr(names::get)(CONTENT_KEY);
    if (!is_str(content)) return false;
    nb::object metadata = data.attr(names::get)(ELEMENT_METADATA_KEY);
    if (metadata.is_none() || !is_mapping(metadata)) return false;
    nb::object source_type = metadata.attr(names::get)("source_type");
    return str_equals(source_type, "html");
}

nb::object read_html_json(nb::handle file_path) {
    nb::handle m = this_module.get();
    nb::object data;
    try {
        nb::dict kw;
        kw["encoding"] = "utf-8";
        nb::object file = call(builtin("open"), nb::make_tuple(file_path), kw);
        try {
            data = m.attr(names::json).attr(names::load)(file);
        } catch (nb::python_error &) {
            file.attr(names::close)();
            throw;
        }
        file.attr(names::close)();
    } catch (nb::python_error &e) {
        // Unreadable files, invalid UTF-8 and invalid JSON (too deeply nested
        // JSON among it) are not downloaded-HTML files.
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_RecursionError)) throw;
        m.attr("logger").attr("warning")("Failed to read %s as a downloaded HTML JSON: %s", file_path, e.value());
        return nb::none();
    }
    if (!truthy(m.attr(names::is_html_json)(data))) {
        m.attr("logger").attr("warning")("The JSON file %s does not hold the HTML content and the element metadata.",
                                         file_path);
        return nb::none();
    }
    return nb::make_tuple(data[CONTENT_KEY], data[ELEMENT_METADATA_KEY]);
}

nb::object now_text() {
    nb::handle m = this_module.get();
    return m.attr(names::datetime).attr(names::now)().attr(names::strftime)("%Y-%m-%d %H:%M:%S");
}

}  // namespace

// The parse tree of `response` when its queries reach the tree as the
// library's own: the response exactly scrapy's HtmlResponse with its own
// `selector` and `css`, the selector's queries, `_css2xpath`, `attrib` and
// `get` the library's own, and the selector over an HTML parse tree. Its
// `css(query)` then selects what `tree.xpath(translation)` finds, each
// selector's `attrib` is `dict(element.attrib)`, and a text node's `get()`
// is its text. Otherwise an invalid object.
nb::object response_tree(nb::handle response) {
    static constinit const LazyImport response_class{"scrapy.http", "HtmlResponse"};
    // A property read from the class is the property itself.
    static const LibraryFunction css{"scrapy", "TextResponse.css"}, selector{"scrapy", "TextResponse.selector"};
    static const Name selector_name{"selector"};
    if (Py_TYPE(response.ptr()) != reinterpret_cast<PyTypeObject *>(response_class.ptr()) ||
        !css.is_own(nb::handle(response_class).attr(names::css)) ||
        !selector.is_own(nb::handle(response_class).attr(selector_name)) || !detail::page_translation_is_own() ||
        !detail::page_attrib_is_own() || !detail::page_get_is_own())
        return nb::object();
    return detail::tree_element(nb::object(response.attr(selector_name)));
}

namespace {

// The attributes of each of the page's `head > meta` elements.
nb::list head_meta_attributes(nb::handle response, nb::handle tree) {
    nb::list out;
    if (tree.is_valid()) {
        static const Name xpath_name{"xpath"};
        static const nb::handle dict_class = builtin("dict").release();
        for (nb::handle meta : nb::object(tree.attr(xpath_name)("descendant-or-self::head/meta")))
            out.append(nb::handle(dict_class)(meta.attr(names::attrib)));
        return out;
    }
    for (nb::handle meta : nb::object(response.attr(names::css)("head > meta"))) out.append(meta.attr(names::attrib));
    return out;
}

// The text of the page's first `title` text node, or None.
nb::object page_title(nb::handle response, nb::handle tree) {
    if (!tree.is_valid()) return response.attr(names::css)("title::text").attr(names::get)();
    static const Name xpath_name{"xpath"};
    nb::object found = tree.attr(xpath_name)("descendant-or-self::title/text()");
    if (nb::len(found) == 0) return nb::none();
    return nb::str(nb::object(found[0]));
}

nb::object extract_head(nb::handle response, nb::handle element_metadata) {
    nb::handle m = this_module.get();
    nb::dict collected;
    nb::object tree = response_tree(response);
    for (nb::handle attrs : head_meta_attributes(response, tree)) {
        auto has = [&](const char *name) { return contains(attrs, nb::str(name)); };
        if (has("charset")) {
            collected["charset"] = attrs["charset"];
            continue;
        }
        if (!has("content")) continue;
        for (const char *name : {"property", "name", "http-equiv"}) {
            if (has(name)) {
                collected[attrs[name]] = attrs["content"];
                break;
            }
        }
    }

    nb::dict fields;
    if (!element_metadata.is_none() && truthy(element_metadata)) {
        for (const char *required : kRequiredKeys)
            if (!contains(element_metadata, nb::str(required)))
                raise(exception::html_load_exception_class(), kMetadataKeysMessage);
        for (nb::handle k : nb::object(element_metadata.attr(names::keys)())) fields[k] = element_metadata[k];
        // The page's head adds to the caller's record and may update its
        // other keys, but the page never renames the source, its type or the
        // time it was loaded.
        for (auto [k, v] : collected) {
            bool required = false;
            for (const char *name : kRequiredKeys) required = required || (str_equals(k, name));
            if (!required) fields[k] = v;
        }
    } else {
        for (auto [k, v] : collected) fields[k] = v;
        fields["source_type"] = "html";
        fields["source"] = response.attr(names::url);
        fields["loaded_datetime"] = now_text();
    }

    nb::object title = page_title(response, tree);
    if (!title.is_none() && truthy(title)) fields["title"] = title.attr(names::strip)();
    return model::make_metadata(m.attr(names::ElementMetadata), fields);
}

nb::object extract_html_head(nb::handle response, nb::handle element_metadata) {
    try {
        return extract_head(response, element_metadata);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        raise_from(exception::html_load_exception_class(), cat(kHeadErrorPrefix, error_text(e)), e);
    }
}

nb::list extract_html_title_tag(nb::handle metadata) {
    nb::handle m = this_module.get();
    try {
        // A record of the module's own class without a title has none in its
        // copy either: the element could not be made, and no copy is needed
        // to tell.
        if (deepcopy_step.is_own() &&
            Py_TYPE(metadata.ptr()) == reinterpret_cast<PyTypeObject *>(m.attr(names::ElementMetadata).ptr()) &&
            !record::get(metadata, names::title).is_valid())
            return nb::list();
        // `copy.deepcopy` of a metadata record is the record's deep copy.
        nb::object copy = deepcopy_step.is_own() && is_instance(metadata, m.attr(names::ElementMetadata))
                              ? record::deep_copy(metadata)
                              : nb::object(m.attr(names::deepcopy)(metadata));
        nb::object element =
            model::build_element(m.attr(names::Element), copy.attr(names::title), nb::str("title"), copy);
        nb::list tags;
        tags.append("title");
        element.attr(names::metadata).attr(names::html_tags) = tags;
        nb::list out;
        out.append(element);
        return out;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return nb::list();
    }
}

nb::object resolve_relative_url(nb::handle url, nb::handle base_url) {
    nb::handle m = this_module.get();
    nb::object parsed = m.attr(names::urlparse)(url);
    if (truthy(parsed.attr(names::netloc)) || truthy(parsed.attr(names::scheme))) return nb::borrow(url);
    if (base_url.is_none() || !truthy(base_url)) return nb::borrow(url);
    nb::object base = m.attr(names::urlparse)(base_url);
    if (!truthy(base.attr(names::scheme)) || !truthy(base.attr(names::netloc))) return nb::borrow(url);
    return m.attr(names::urljoin)(base_url, url);
}

}  // namespace

namespace {

// Whether `urlparse` finds a scheme in `url` without failing, told from its
// text: an ASCII str whose text before its first ":" is a letter and then
// scheme characters, with no brackets anywhere (an address with brackets may
// hold a host `urlparse` refuses).
bool has_plain_scheme(nb::handle url) {
    if (!is_exact_str(url)) return false;
    std::string storage;
    const std::string_view text = utf8_view(url, storage);
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c == '[' || c == ']') return false;
        if (colon == std::string_view::npos) {
            if (c == ':') {
                colon = i;
            } else if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) {
                return false;
            }
        }
    }
    return colon != std::string_view::npos && colon > 0;
}

const ModuleStep resolve_step{this_module, "resolve_relative_url"};
const ModuleStep urlparse_step{this_module, "urlparse"};
const ModuleStep urljoin_step{this_module, "urljoin"};

std::vector<std::string_view> split_on_slash(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// The parts of a page address that a path is joined to: its scheme (lower
// case, as `urlparse` gives it), host, path, parameters and query, as the
// library parses them (kept for the last address asked about; a copy is
// given).
struct BaseParts {
    std::string address, scheme, netloc, path, params, query;
    bool joinable = false;  // http or https with a host
};

BaseParts base_parts(nb::handle base_url) {
    static BaseParts last;
    std::string storage;
    const std::string_view text = utf8_view(base_url, storage);
    if (!last.address.empty() && last.address == text) return last;
    static const Name scheme_name{"scheme"}, netloc_name{"netloc"}, path_name{"path"}, params_name{"params"},
        query_name{"query"};
    nb::object parsed = this_module.get().attr(names::urlparse)(base_url);
    BaseParts parts;
    parts.address = std::string(text);
    nb::object scheme = parsed.attr(scheme_name), netloc = parsed.attr(netloc_name), path = parsed.attr(path_name),
               params = parsed.attr(params_name), query = parsed.attr(query_name);
    if (is_exact_str(scheme) && is_exact_str(netloc) && is_exact_str(path) && is_exact_str(params) &&
        is_exact_str(query)) {
        parts.scheme = to_utf8(scheme);
        parts.netloc = to_utf8(netloc);
        parts.path = to_utf8(path);
        parts.params = to_utf8(params);
        parts.query = to_utf8(query);
        parts.joinable = (parts.scheme == "http" || parts.scheme == "https") && !parts.netloc.empty();
    }
    last = std::move(parts);
    return last;
}

// `resolve_relative_url(url, base_url)` for a relative address without a
// host (ASCII, no parameters, nothing the URL library strips, a ":" only in
// its query or fragment) and a web page address, joined as `urljoin` joins
// them: an address without a path takes the base's path, parameters and
// (without a query of its own) query; a path's segments follow the base
// path's directory (empty inner segments dropped), or stand alone from the
// root; "." and ".." are resolved. Nothing for any other address.
std::optional<nb::object> joined_path(nb::handle url, nb::handle base_url) {
    if (!is_exact_str(url) || !is_exact_str(base_url) || !truthy(base_url)) return std::nullopt;
    std::string storage;
    const std::string_view text = utf8_view(url, storage);
    if (text.empty() || (text.size() >= 2 && text[0] == '/' && text[1] == '/')) return std::nullopt;
    // The fragment after the first "#", the query after the first "?" before it.
    const size_t hash = text.find('#');
    const std::string_view before_fragment = text.substr(0, hash);
    const size_t mark = before_fragment.find('?');
    const std::string_view path = before_fragment.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : before_fragment.substr(mark + 1);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : text.substr(hash + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7f || c == '[' || c == ']' || c == '\\') return std::nullopt;
        if (i < path.size() && (c == ':' || c == ';')) return std::nullopt;
    }
    const BaseParts base = base_parts(base_url);
    if (!base.joinable) return std::nullopt;
    std::string joined;
    std::string_view joined_query = query;
    if (path.empty()) {
        // No path: the base's path and parameters, and its query unless the
        // address has one.
        joined = base.path;
        if (!base.params.empty()) joined += cat(";", base.params);
        if (query.empty()) joined_query = base.query;
    } else {
        std::vector<std::string_view> segments;
        if (path.front() == '/') {
            segments = split_on_slash(path);
        } else {
            segments = split_on_slash(base.path);
            if (!segments.back().empty()) segments.pop_back();
            for (std::string_view part : split_on_slash(path)) segments.push_back(part);
        }
        // Joined to the base path, the empty inner segments are dropped.
        if (path.front() != '/' && segments.size() > 2) {
            std::vector<std::string_view> kept{segments.front()};
            for (size_t i = 1; i + 1 < segments.size(); ++i)
                if (!segments[i].empty()) kept.push_back(segments[i]);
            kept.push_back(segments.back());
            segments = std::move(kept);
        }
        std::vector<std::string_view> resolved;
        for (std::string_view segment : segments) {
            if (segment == "..") {
                if (!resolved.empty()) resolved.pop_back();
            } else if (segment != ".") {
                resolved.push_back(segment);
            }
        }
        if (segments.back() == "." || segments.back() == "..") resolved.push_back("");
        for (size_t i = 0; i < resolved.size(); ++i) {
            if (i > 0) joined += '/';
            joined += resolved[i];
        }
        if (joined.empty()) joined = "/";
    }
    // As `urlunsplit` puts the parts together behind a host.
    if (!joined.empty() && joined.front() != '/') joined.insert(joined.begin(), '/');
    std::string out = cat(base.scheme, "://", base.netloc, joined);
    if (!joined_query.empty()) out += cat("?", joined_query);
    if (!fragment.empty()) out += cat("#", fragment);
    return vt::str(out);
}

}  // namespace

bool html_content_test(nb::handle content) { return truthy(this_module.get().attr(names::is_html_content)(content)); }

nb::object resolve_url(nb::handle url, nb::handle base_url) {
    // An address with a scheme stays as it is.
    if (resolve_step.is_own() && urlparse_step.is_own() && urljoin_step.is_own()) {
        if (has_plain_scheme(url)) return nb::borrow(url);
        if (std::optional<nb::object> joined = joined_path(url, base_url)) return *joined;
    }
    return this_module.get().attr(names::resolve_relative_url)(url, base_url);
}

namespace {

void init(nb::module_ &m) {
    m.attr("CONTENT_KEY") = vt::loader::html::utils::CONTENT_KEY;
    m.attr("ELEMENT_METADATA_KEY") = vt::loader::html::utils::ELEMENT_METADATA_KEY;
    m.attr("json") = vt::import("json");
    vt::bind_names(m, "copy", {"deepcopy"});
    vt::bind_names(m, "datetime", {"datetime"});
    vt::bind_names(m, "urllib.parse", {"urljoin", "urlparse"});
    m.attr("Element") = vt::model::element_class();
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    m.attr("HtmlLoadException") = vt::loader::html::exception::html_load_exception_class();
    vt::log::bind_logger_manager(m);
    m.attr("logger") = vt::log::get_logger(m, "vorn_tavrine.loader.html.utils.html_utils");

    m.def("is_html_content", &vt::loader::html::utils::is_html_content, nb::arg("content").none(),
          nb::sig("def is_html_content(content: str) -> bool"),
          "Whether the text, lower-cased, holds both \"<html\" and \"</html>\".");
    m.def("is_html_json", &vt::loader::html::utils::is_html_json, nb::arg("data").none(),
          nb::sig("def is_html_json(data: typing.Any) -> bool"),
          "Whether a parsed JSON value is a downloaded-HTML record: a mapping whose \"content\" is a string and "
          "whose \"element_metadata\" is a mapping with \"source_type\" \"html\".");
    m.def("read_html_json", &vt::loader::html::utils::read_html_json, nb::arg("file_path").none(),
          nb::sig("def read_html_json(file_path: str) -> tuple[str, dict] | None"),
          "The (HTML content, element metadata) pair of a downloaded-HTML file, or None (with a warning) when the "
          "file cannot be read or holds something else.");
    m.def("extract_html_head", &vt::loader::html::utils::extract_html_head, nb::arg("response"),
          nb::arg("element_metadata").none(),
          nb::sig("def extract_html_head(response: scrapy.http.HtmlResponse, element_metadata: dict | None) -> "
                  "ElementMetadata"),
          "The page metadata: the caller's metadata (or the page's URL, type and load time) with the page's meta "
          "tags and title on top. Raises HtmlLoadException.");
    m.def("extract_html_title_tag", &vt::loader::html::utils::extract_html_title_tag, nb::arg("metadata").none(),
          nb::sig("def extract_html_title_tag(metadata: ElementMetadata) -> list[Element]"),
          "A list holding the page's title element, or an empty list when the metadata has no title.");
    m.def("resolve_relative_url", &vt::loader::html::utils::resolve_relative_url, nb::arg("url").none(),
          nb::arg("base_url").none(), nb::sig("def resolve_relative_url(url: str, base_url: str | None) -> str"),
          "The address resolved against a base that has a scheme and a host; otherwise the address unchanged.");
    deepcopy_step.remember(m);
    resolve_step.remember(m);
    urlparse_step.remember(m);
    urljoin_step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::utils

VT_MODULE("vorn_tavrine.loader.html.utils.html_utils", vt::loader::html::utils::init);
