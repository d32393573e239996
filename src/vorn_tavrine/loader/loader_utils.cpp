// The helpers every loader shares: the file-extension guard, the base element
// metadata and table trimming.
#include "vorn_tavrine/loader/loader_utils.hpp"

#include <sys/stat.h>

#include <cstring>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/exception/unsupported_file_extension_error.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.loader_utils";
const ModuleHandle this_module{kModule};
constexpr const char *kDatetimeFormat = "%Y-%m-%d %H:%M:%S";

// The callable that stands in for a guarded `load`.
struct FileExtensionGuard {
    nb::object func;
    nb::object expected_extensions;
    nb::object loader_name;
};

// The text after the last "." of the source (the whole source without one).
nb::object extension_of(nb::handle source) {
    if (PyUnicode_CheckExact(source.ptr())) {
        Py_ssize_t length = PyUnicode_GET_LENGTH(source.ptr());
        Py_ssize_t dot = PyUnicode_FindChar(source.ptr(), '.', 0, length, -1);
        if (dot == -2) throw nb::python_error();
        if (dot < 0) return nb::borrow(source);
        PyObject *tail = PyUnicode_Substring(source.ptr(), dot + 1, length);
        if (!tail) throw nb::python_error();
        return nb::steal(tail);
    }
    // Anything else splits as it can: a path object or None has no `split`,
    // bytes cannot be split at a text ".".
    nb::object pieces = source.attr("split")(".");
    return pieces[nb::len(pieces) - 1];
}

bool is_regular_file(nb::handle source) {
    if (!PyUnicode_Check(source.ptr())) return nb::cast<bool>(import_attr("os.path", "isfile")(source));
    PyObject *encoded = PyUnicode_EncodeFSDefault(source.ptr());
    if (!encoded) {
        PyErr_Clear();
        return false;
    }
    nb::object bytes = nb::steal(encoded);
    const char *path = PyBytes_AS_STRING(encoded);
    if (std::strlen(path) != static_cast<size_t>(PyBytes_GET_SIZE(encoded))) return false;
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

nb::object base_name(nb::handle source) {
    if (!PyUnicode_Check(source.ptr())) return import_attr("os.path", "basename")(source);
    Py_ssize_t length = PyUnicode_GET_LENGTH(source.ptr());
    Py_ssize_t slash = PyUnicode_FindChar(source.ptr(), '/', 0, length, -1);
    if (slash == -2) throw nb::python_error();
    PyObject *tail = PyUnicode_Substring(source.ptr(), slash + 1, length);
    if (!tail) throw nb::python_error();
    return nb::steal(tail);
}

}  // namespace

void check_file_extension(nb::handle source, nb::handle expected_extensions, nb::handle loader_name) {
    nb::object extension = extension_of(source);
    nb::object upper = extension.attr("upper")();
    bool passes = false;
    if (PyList_Check(expected_extensions.ptr())) {
        nb::list expected = nb::borrow<nb::list>(expected_extensions);
        nb::list uppered;
        for (nb::handle entry : expected) uppered.append(entry.attr("upper")());
        for (nb::handle entry : uppered)
            if (equal(upper, entry)) {
                passes = true;
                break;
            }
    } else {
        passes = equal(upper, expected_extensions.attr("upper")());
    }
    if (passes) return;
    nb::object error = exception::unsupported_file_extension_error_class()(extension, loader_name);
    raise_instance(error);
}

nb::object with_file_extension_check(nb::handle load, nb::handle expected_extensions, nb::handle loader_name) {
    this_module.get();  // registers the guard type
    nb::object guard = nb::cast(FileExtensionGuard{nb::borrow(load), nb::borrow(expected_extensions),
                                                   nb::borrow(loader_name)});
    import_attr("functools", "update_wrapper")(guard, load);
    return guard;
}

nb::object create_base_element_metadata(nb::handle source, nb::handle source_type) {
    nb::object recorded = is_regular_file(source) ? base_name(source) : nb::borrow(source);
    nb::object now = this_module.attr("datetime").attr("now")();
    nb::dict fields;
    fields["source"] = recorded;
    fields["source_type"] = source_type;
    fields["loaded_datetime"] = now.attr("strftime")(kDatetimeFormat);
    return model::make_metadata(model::element_metadata_class(), fields);
}

nb::object create_base_element_metadata(nb::handle source, const char *source_type) {
    return create_base_element_metadata(source, nb::str(source_type));
}

nb::object metadata_source(nb::handle source, nb::handle kwargs) {
    if (kwargs.is_valid() && !kwargs.is_none()) {
        nb::object original = get_item(kwargs, "original_source");
        if (truthy(original)) return original;
    }
    return nb::borrow(source);
}

nb::list trim_table_empty_cells(nb::handle table) {
    nb::list result;
    size_t width = 0;
    for (nb::handle row : table) {
        nb::object cells = nb::steal(PySequence_Fast(row.ptr(), "a table row must be a sequence of cells"));
        if (!cells) throw nb::python_error();
        Py_ssize_t n = PySequence_Fast_GET_SIZE(cells.ptr());
        PyObject **items = PySequence_Fast_ITEMS(cells.ptr());
        Py_ssize_t last = n - 1;
        while (last >= 0 && is_blank(items[last])) --last;
        if (last < 0) continue;
        nb::object kept = nb::steal(PyList_New(last + 1));
        if (!kept) throw nb::python_error();
        for (Py_ssize_t i = 0; i <= last; ++i) {
            Py_INCREF(items[i]);
            PyList_SET_ITEM(kept.ptr(), i, items[i]);
        }
        width = std::max(width, static_cast<size_t>(last + 1));
        result.append(kept);
    }
    nb::str empty("");
    for (nb::handle row : result)
        for (size_t i = nb::len(row); i < width; ++i)
            if (PyList_Append(row.ptr(), empty.ptr()) < 0) throw nb::python_error();
    return result;
}

nb::object extend_metadata(nb::handle metadata, std::initializer_list<std::pair<const char *, nb::handle>> extra) {
    nb::object dumped = metadata.attr("model_dump")();
    for (auto &[key, value] : extra) {
        if (has_key(dumped, key))
            raise(PyExc_TypeError, cat("ElementMetadata() got multiple values for keyword argument '", key, "'"));
        set_item(dumped, str(key), value);
    }
    return model::make_metadata(model::element_metadata_class(), dumped);
}

}  // namespace vt::loader

namespace {

using vt::loader::FileExtensionGuard;

void init(nb::module_ &m) {
    m.attr("datetime") = vt::import_attr("datetime", "datetime");
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    m.attr("UnsupportedFileExtensionError") = vt::loader::exception::unsupported_file_extension_error_class();

    nb::class_<FileExtensionGuard>(m, "_FileExtensionGuard", nb::dynamic_attr())
        .def(
            "__call__",
            [](FileExtensionGuard &self, nb::args args, nb::kwargs kwargs) {
                nb::object source;
                if (nb::len(args) >= 2) {
                    source = args[1];
                } else {
                    source = vt::kwarg(kwargs, "source");
                    if (!source.is_valid()) vt::raise(PyExc_KeyError, "source");
                }
                vt::loader::check_file_extension(source, self.expected_extensions, self.loader_name);
                return vt::call(self.func, args, kwargs);
            },
            nb::arg("args"), nb::arg("kwargs"))
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) -> nb::object {
                if (obj.is_none()) return nb::borrow(self);
                PyObject *bound = PyMethod_New(self.ptr(), obj.ptr());
                if (!bound) throw nb::python_error();
                return nb::steal(bound);
            },
            nb::arg("obj").none(), nb::arg("type").none() = nb::none());

    m.def(
        "validate_file_extension",
        [](nb::object expected_extensions, nb::object loader_name) {
            return nb::cpp_function(
                [expected_extensions, loader_name](nb::handle func) {
                    return vt::loader::with_file_extension_check(func, expected_extensions, loader_name);
                },
                nb::name("decorator"), nb::arg("func"));
        },
        nb::arg("expected_extensions"), nb::arg("loader_name"),
        "Decorator factory: guards a loader's `load` with a file-extension check.");
    m.def(
        "create_base_element_metadata",
        [](nb::handle source, nb::handle source_type) {
            return vt::loader::create_base_element_metadata(source, source_type);
        },
        nb::arg("source").none(), nb::arg("source_type").none(),
        "The base `ElementMetadata` of one load: source (base name of an existing file), source type, load time.");
    m.def(
        "trim_table_empty_cells", [](nb::handle table) { return vt::loader::trim_table_empty_cells(table); },
        nb::arg("table"), "Drops trailing blank cells and blank rows and pads rows to the longest one.");
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.loader_utils", init);
