// `HTMLBaseLoader`: the `load` that every HTML loader shares. It resolves the
// source (a downloaded-HTML file, another file holding HTML, or the HTML
// text itself) into the page's HTML, URL and metadata, rejects what is not
// HTML and hands the page to the concrete loader's page-loading operation.
#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"

namespace vt::loader::html {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.html_base_loader";
constexpr const char *DEFAULT_SOURCE_URL = "result";
constexpr const char *JSON_EXTENSION = ".json";
// Longest path and path component the file system takes (Linux).
constexpr size_t kMaxPath = 4096;
constexpr size_t kMaxName = 255;

const ModuleHandle this_module{kModule};

namespace names {
const Name removed_components{"removed_components"}, element_metadata{"element_metadata"}, lower{"lower"},
    endswith{"endswith"}, read_html_json{"read_html_json"}, get{"get"}, read{"read"}, close{"close"}, os{"os"},
    path{"path"}, basename{"basename"}, _read_source{"_read_source"}, is_html_content{"is_html_content"},
    _load_from_html_string{"_load_from_html_string"};
}  // namespace names

// Whether the source names an existing regular file. A text that cannot be a
// path (a NUL character, a path or one of its names longer than the file
// system takes) names no file; this is decided before the file system is
// asked anything.
bool names_regular_file(nb::handle source) {
    if (!is_str(source)) return false;
    std::string_view path;
    try {
        path = utf8(source);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        return false;  // lone surrogates: not a name this loader opens
    }
    if (path.empty() || path.size() >= kMaxPath || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end - start > kMaxName) return false;
        start = end + 1;
    }
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

nb::tuple read_source(nb::handle source) {
    nb::handle m = this_module.get();
    if (!names_regular_file(source)) return nb::make_tuple(source, DEFAULT_SOURCE_URL, nb::none());
    nb::object lowered = source.attr(names::lower)();
    if (truthy(lowered.attr(names::endswith)(JSON_EXTENSION))) {
        nb::object record = m.attr(names::read_html_json)(source);
        if (!record.is_none()) {
            nb::object content = item(record, 0), metadata = item(record, 1);
            nb::object url = metadata.attr(names::get)("source", DEFAULT_SOURCE_URL);
            return nb::make_tuple(content, url, metadata);
        }
    }
    nb::dict kw;
    kw["encoding"] = "utf-8";
    nb::object file = call(builtin("open"), nb::make_tuple(source), kw);
    nb::object text;
    try {
        text = file.attr(names::read)();
    } catch (nb::python_error &) {
        file.attr(names::close)();
        throw;
    }
    file.attr(names::close)();
    return nb::make_tuple(text, m.attr(names::os).attr(names::path).attr(names::basename)(source), nb::none());
}

nb::object load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::handle m = this_module.get();
    nb::object resolved = self.attr(names::_read_source)(source);
    nb::object html_content = item(resolved, 0), url = item(resolved, 1), source_metadata = item(resolved, 2);
    if (!truthy(m.attr(names::is_html_content)(html_content)))
        raise(PyExc_ValueError, "The provided source does not appear to be HTML.");
    nb::object removed_components = kwarg(kwargs, names::removed_components, nb::none());
    nb::object element_metadata = kwarg(kwargs, names::element_metadata, nb::none());
    if (element_metadata.is_none() || !truthy(element_metadata)) element_metadata = source_metadata;
    return self.attr(names::_load_from_html_string)(url, html_content, removed_components, element_metadata);
}

}  // namespace

nb::object html_base_loader_class() { return import_attr(kModule, "HTMLBaseLoader"); }

namespace {

void init(nb::module_ &m) {
    nb::object base = vt::loader::base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("os") = vt::import("os");
    m.attr("DEFAULT_SOURCE_URL") = vt::loader::html::DEFAULT_SOURCE_URL;
    m.attr("JSON_EXTENSION") = vt::loader::html::JSON_EXTENSION;
    vt::bind_names(m, vt::loader::html::utils::kHtmlUtilsModule, {"is_html_content", "read_html_json"});

    vt::ClassBuilder(m, "HTMLBaseLoader")
        .base(base)
        .doc(
            "The load operation of the HTML loaders: resolves a downloaded-HTML file, an HTML file or HTML text "
            "into the page and hands it to the page-loading operation given at construction.")
        .attr("URL_INDEX", nb::int_(0))
        .attr("CONTENT_INDEX", nb::int_(1))
        .def(
            "__init__",
            [](nb::handle self, nb::handle load_from_html_string) {
                nb::setattr(self, names::_load_from_html_string, load_from_html_string);
            },
            nb::arg("load_from_html_string"),
            nb::sig("def __init__(self, load_from_html_string: Callable[..., list[dict]]) -> None"),
            "Keeps `load_from_html_string`, the operation that turns the page into element mappings.")
        .method("load",
                load_method(
                    &vt::loader::html::load,
                    "Loads one web page: a downloaded-HTML JSON file, a file holding HTML, or the HTML text itself.\n\n"
                    "Options (keyword arguments): ``removed_components`` (default None: the loader's default "
                    "``RemovedComponents``): the tags and classes left out; ``element_metadata`` (default None: the "
                    "metadata the source gives): the metadata every element starts from."))
        .def_static("_read_source", &vt::loader::html::read_source, nb::arg("source").none())
        .build();
}

}  // namespace
}  // namespace vt::loader::html

VT_MODULE(vt::loader::html::kModule, vt::loader::html::init);
