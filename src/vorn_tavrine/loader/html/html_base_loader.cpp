// `HTMLBaseLoader`: the `load` that every HTML loader shares. It resolves the
// source (a downloaded-HTML file, another file holding HTML, or the HTML
// text itself) into the page's HTML, URL and metadata, rejects what is not
// HTML and hands the page to the concrete loader's page-loading operation.
#include <cerrno>
#include <string>
#include <sys/stat.h>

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

// Whether the source names an existing regular file. A text that cannot be a
// path (a NUL character, a path or one of its names longer than the file
// system takes) names no file; this is decided before the file system is
// asked anything.
bool names_regular_file(nb::handle source) {
    if (!PyUnicode_Check(source.ptr())) return false;
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
    if (!data) {
        PyErr_Clear();  // lone surrogates: not a name this loader opens
        return false;
    }
    const std::string_view path(data, static_cast<size_t>(size));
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
    nb::object lowered = source.attr("lower")();
    if (truthy(lowered.attr("endswith")(JSON_EXTENSION))) {
        nb::object record = m.attr("read_html_json")(source);
        if (!record.is_none()) {
            nb::object content = item(record, 0), metadata = item(record, 1);
            nb::object url = metadata.attr("get")("source", DEFAULT_SOURCE_URL);
            return nb::make_tuple(content, url, metadata);
        }
    }
    nb::dict kw;
    kw["encoding"] = "utf-8";
    nb::object file = call(builtin("open"), nb::make_tuple(source), kw);
    nb::object text;
    try {
        text = file.attr("read")();
    } catch (nb::python_error &) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return nb::make_tuple(text, m.attr("os").attr("path").attr("basename")(source), nb::none());
}

nb::object option(const nb::kwargs &kwargs, const char *name) {
    nb::str key(name);
    PyObject *v = PyDict_GetItemWithError(kwargs.ptr(), key.ptr());
    if (v) return nb::borrow(v);
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::none();
}

nb::object load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::handle m = this_module.get();
    nb::object resolved = self.attr("_read_source")(source);
    nb::object html_content = item(resolved, 0), url = item(resolved, 1), source_metadata = item(resolved, 2);
    if (!truthy(m.attr("is_html_content")(html_content)))
        raise(PyExc_ValueError, "The provided source does not appear to be HTML.");
    nb::object removed_components = option(kwargs, "removed_components");
    nb::object element_metadata = option(kwargs, "element_metadata");
    if (element_metadata.is_none() || !truthy(element_metadata)) element_metadata = source_metadata;
    return self.attr("_load_from_html_string")(url, html_content, removed_components, element_metadata);
}

}  // namespace

nb::object html_base_loader_class() { return import_attr(kModule, "HTMLBaseLoader"); }

}  // namespace vt::loader::html

namespace {

void init(nb::module_ &m) {
    nb::object base = vt::loader::base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("os") = vt::import("os");
    m.attr("DEFAULT_SOURCE_URL") = vt::loader::html::DEFAULT_SOURCE_URL;
    m.attr("JSON_EXTENSION") = vt::loader::html::JSON_EXTENSION;
    vt::bind_names(m, vt::loader::html::kHtmlUtilsModule, {"is_html_content", "read_html_json"});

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
                nb::setattr(self, "_load_from_html_string", load_from_html_string);
            },
            nb::arg("load_from_html_string"),
            nb::sig("def __init__(self, load_from_html_string: Callable[..., list[dict]]) -> None"),
            "Keeps `load_from_html_string`, the operation that turns the page into element mappings.")
        .def("load", &vt::loader::html::load, nb::arg("source").none(), nb::arg("loaded_elements").none() = nb::none(),
             nb::arg("kwargs"),
             nb::sig("def load(self, source: str, loaded_elements: list[dict] | None = None, **kwargs) -> list[dict]"),
             "Loads one web page; options `removed_components` and `element_metadata`.")
        .def_static("_read_source", &vt::loader::html::read_source, nb::arg("source").none())
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.html.html_base_loader", init);
