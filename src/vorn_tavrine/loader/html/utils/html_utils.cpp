// Downloaded-HTML files (recognising and reading them), page-head metadata,
// the title element and relative addresses.
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"

#include <array>
#include <string>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::html {
namespace {

constexpr const char *CONTENT_KEY = "content";
constexpr const char *ELEMENT_METADATA_KEY = "element_metadata";
constexpr const char *kMetadataKeysMessage = "element_metadata should contain source_type, source, and loaded_datetime";
constexpr const char *kHeadErrorPrefix = "Failed to get metadata from response: ";
// The caller's record of the page, which the page's own meta tags never replace.
constexpr std::array<const char *, 3> kRequiredKeys{"source_type", "source", "loaded_datetime"};

const ModuleHandle this_module{kHtmlUtilsModule};

bool is_html_content(nb::handle content) {
    nb::object lowered = content.attr("lower")();
    return contains(lowered, nb::str("<html")) && contains(lowered, nb::str("</html>"));
}

bool is_mapping(nb::handle value) {
    if (PyDict_Check(value.ptr())) return true;
    static PyObject *mapping = import_attr("collections.abc", "Mapping").release().ptr();
    return is_instance(value, mapping);
}

bool is_html_json(nb::handle data) {
    if (!is_mapping(data)) return false;
    nb::object content = data.attr("get")(CONTENT_KEY);
    if (!PyUnicode_Check(content.ptr())) return false;
    nb::object metadata = data.attr("get")(ELEMENT_METADATA_KEY);
    if (metadata.is_none() || !is_mapping(metadata)) return false;
    nb::object source_type = metadata.attr("get")("source_type");
    return PyUnicode_CheckExact(source_type.ptr()) && PyUnicode_CompareWithASCIIString(source_type.ptr(), "html") == 0;
}

nb::object read_html_json(nb::handle file_path) {
    nb::handle m = this_module.get();
    nb::object data;
    try {
        nb::dict kw;
        kw["encoding"] = "utf-8";
        nb::object file = call(builtin("open"), nb::make_tuple(file_path), kw);
        try {
            data = m.attr("json").attr("load")(file);
        } catch (nb::python_error &) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
    } catch (nb::python_error &e) {
        // Unreadable files, invalid UTF-8 and invalid JSON (too deeply nested
        // JSON among it) are not downloaded-HTML files.
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_RecursionError)) throw;
        m.attr("logger").attr("warning")("Failed to read %s as a downloaded HTML JSON: %s", file_path, e.value());
        return nb::none();
    }
    if (!truthy(m.attr("is_html_json")(data))) {
        m.attr("logger").attr("warning")("The JSON file %s does not hold the HTML content and the element metadata.",
                                         file_path);
        return nb::none();
    }
    return nb::make_tuple(data[CONTENT_KEY], data[ELEMENT_METADATA_KEY]);
}

nb::object now_text() {
    nb::handle m = this_module.get();
    return m.attr("datetime").attr("now")().attr("strftime")("%Y-%m-%d %H:%M:%S");
}

nb::object extract_head(nb::handle response, nb::handle element_metadata) {
    nb::handle m = this_module.get();
    nb::dict collected;
    for (nb::handle meta : nb::object(response.attr("css")("head > meta"))) {
        nb::object attrs = meta.attr("attrib");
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
                raise(html_load_exception_class(), kMetadataKeysMessage);
        for (nb::handle k : nb::object(element_metadata.attr("keys")())) fields[k] = element_metadata[k];
        // The page's head adds to the caller's record and may update its
        // other keys, but the page never renames the source, its type or the
        // time it was loaded.
        for (auto [k, v] : collected) {
            bool required = false;
            for (const char *name : kRequiredKeys)
                required =
                    required || (PyUnicode_Check(k.ptr()) && PyUnicode_CompareWithASCIIString(k.ptr(), name) == 0);
            if (!required) fields[k] = v;
        }
    } else {
        for (auto [k, v] : collected) fields[k] = v;
        fields["source_type"] = "html";
        fields["source"] = response.attr("url");
        fields["loaded_datetime"] = now_text();
    }

    nb::object title = response.attr("css")("title::text").attr("get")();
    if (!title.is_none() && truthy(title)) fields["title"] = title.attr("strip")();
    return model::make_metadata(m.attr("ElementMetadata"), fields);
}

nb::object extract_html_head(nb::handle response, nb::handle element_metadata) {
    try {
        return extract_head(response, element_metadata);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        raise_from(html_load_exception_class(), cat(kHeadErrorPrefix, error_text(e)), e);
    }
}

nb::list extract_html_title_tag(nb::handle metadata) {
    nb::handle m = this_module.get();
    try {
        nb::object copy = m.attr("deepcopy")(metadata);
        nb::object element = model::build_element(m.attr("Element"), copy.attr("title"), nb::str("title"), copy);
        nb::list tags;
        tags.append("title");
        element.attr("metadata").attr("html_tags") = tags;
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
    nb::object parsed = m.attr("urlparse")(url);
    if (truthy(parsed.attr("netloc")) || truthy(parsed.attr("scheme"))) return nb::borrow(url);
    if (base_url.is_none() || !truthy(base_url)) return nb::borrow(url);
    nb::object base = m.attr("urlparse")(base_url);
    if (!truthy(base.attr("scheme")) || !truthy(base.attr("netloc"))) return nb::borrow(url);
    return m.attr("urljoin")(base_url, url);
}

}  // namespace

bool html_content_test(nb::handle content) { return truthy(this_module.get().attr("is_html_content")(content)); }

nb::object resolve_url(nb::handle url, nb::handle base_url) {
    return this_module.get().attr("resolve_relative_url")(url, base_url);
}

}  // namespace vt::loader::html

namespace {

void init(nb::module_ &m) {
    m.attr("CONTENT_KEY") = vt::loader::html::CONTENT_KEY;
    m.attr("ELEMENT_METADATA_KEY") = vt::loader::html::ELEMENT_METADATA_KEY;
    m.attr("json") = vt::import("json");
    vt::bind_names(m, "copy", {"deepcopy"});
    vt::bind_names(m, "datetime", {"datetime"});
    vt::bind_names(m, "urllib.parse", {"urljoin", "urlparse"});
    m.attr("Element") = vt::model::element_class();
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    m.attr("HtmlLoadException") = vt::loader::html::html_load_exception_class();
    vt::log::bind_logger_manager(m);
    m.attr("logger") = vt::log::get_logger(m, "vorn_tavrine.loader.html.utils.html_utils");

    m.def("is_html_content", &vt::loader::html::is_html_content, nb::arg("content").none(),
          nb::sig("def is_html_content(content: str) -> bool"),
          "Whether the text, lower-cased, holds both \"<html\" and \"</html>\".");
    m.def("is_html_json", &vt::loader::html::is_html_json, nb::arg("data").none(),
          nb::sig("def is_html_json(data: typing.Any) -> bool"),
          "Whether a parsed JSON value is a downloaded-HTML record: a mapping whose \"content\" is a string and "
          "whose \"element_metadata\" is a mapping with \"source_type\" \"html\".");
    m.def("read_html_json", &vt::loader::html::read_html_json, nb::arg("file_path").none(),
          nb::sig("def read_html_json(file_path: str) -> tuple[str, dict] | None"),
          "The (HTML content, element metadata) pair of a downloaded-HTML file, or None (with a warning) when the "
          "file cannot be read or holds something else.");
    m.def("extract_html_head", &vt::loader::html::extract_html_head, nb::arg("response"),
          nb::arg("element_metadata").none(),
          nb::sig("def extract_html_head(response: scrapy.http.HtmlResponse, element_metadata: dict | None) -> "
                  "ElementMetadata"),
          "The page metadata: the caller's metadata (or the page's URL, type and load time) with the page's meta "
          "tags and title on top. Raises HtmlLoadException.");
    m.def("extract_html_title_tag", &vt::loader::html::extract_html_title_tag, nb::arg("metadata").none(),
          nb::sig("def extract_html_title_tag(metadata: ElementMetadata) -> list[Element]"),
          "A list holding the page's title element, or an empty list when the metadata has no title.");
    m.def("resolve_relative_url", &vt::loader::html::resolve_relative_url, nb::arg("url").none(),
          nb::arg("base_url").none(), nb::sig("def resolve_relative_url(url: str, base_url: str) -> str"),
          "The address resolved against a base that has a scheme and a host; otherwise the address unchanged.");
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.html.utils.html_utils", init);
