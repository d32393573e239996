// Helpers shared by the HTML loading code: raising the HTML load error with a
// cause, telling ordinary errors from interrupts, printing a line the way
// `print` does, and reading and writing the keys of element metadata.
#pragma once
#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

#include "core/py.hpp"
#include "vorn_tavrine/chunker/structured_element/metadata_access.hpp"

namespace nb = nanobind;

namespace vt::html {

using chunker::detail::meta_deep_copy;
using chunker::detail::meta_get;
using chunker::detail::meta_get_or;
using chunker::detail::meta_set;

// The `HtmlLoadException` class.
nb::object html_load_exception_class();

// Whether a caught error is an ordinary one (an `Exception`), as opposed to an
// interrupt or exit request, which is never caught.
inline bool is_ordinary(const nb::python_error &e) { return e.matches(PyExc_Exception); }

// Raises `exc_type(message)` with `cause` as its cause (`raise ... from cause`).
[[noreturn]] inline void raise_from(nb::handle exc_type, const std::string &message, nb::python_error &cause) {
    nb::object error = exc_type(vt::str(message));
    nb::object cause_value = nb::borrow(cause.value());
    PyException_SetCause(error.ptr(), cause_value.inc_ref().ptr());
    PyException_SetContext(error.ptr(), cause_value.inc_ref().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
}

// `str(error)` of a caught error.
inline std::string error_text(const nb::python_error &e) { return plain_text(e.value()); }

// `print(text)` through the interpreter's own `print`, so that a replaced
// standard output sees it.
inline void print_line(const std::string &text) { builtin("print")(vt::str(text)); }

// `copy.deepcopy(value)`: metadata records through their own deep copy,
// anything else through the standard library's.
inline nb::object deep_copy(nb::handle value) {
    static PyObject *deepcopy = import_attr("copy", "deepcopy").release().ptr();
    return nb::handle(deepcopy)(value);
}

// The interned name of a metadata key.
inline nb::handle key(const char *name) { return nb::handle(intern(name)); }

// `isinstance(value, str)`.
inline bool is_str(nb::handle value) { return PyUnicode_Check(value.ptr()); }

// Text of a str that is not empty (a null handle, None or "" give false).
inline bool non_empty_str(nb::handle value) {
    return value.is_valid() && PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

}  // namespace vt::html

namespace vt::html {

// Whether `self` runs a class's own method `name` (the function object the
// class holds), with no subclass or instance attribute in its place: then
// C++ can run the step directly.
inline bool runs_own(nb::handle self, PyObject *name, PyObject *function) {
    PyObject *found = _PyType_Lookup(Py_TYPE(self.ptr()), name);
    if (found != function) return false;
    PyObject **dict = _PyObject_GetDictPtr(self.ptr());
    if (dict && *dict) {
        PyObject *v = PyDict_GetItemWithError(*dict, name);
        if (v) return false;
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return true;
}

// The methods of a class that C++ runs directly while they are not replaced.
template <size_t N>
struct OwnMethods {
    PyObject *names[N] = {};
    PyObject *functions[N] = {};

    void record(nb::handle cls, const char *const (&method_names)[N]) {
        for (size_t i = 0; i < N; ++i) {
            names[i] = intern(method_names[i]);
            functions[i] = nb::object(cls.attr("__dict__")[method_names[i]]).release().ptr();
        }
    }
    bool own(nb::handle self, size_t i) const { return runs_own(self, names[i], functions[i]); }
};

}  // namespace vt::html

namespace vt::html {

// `exc_type(message)` with `cause` as its cause and context, not raised.
inline nb::object chained_error(nb::handle exc_type, const std::string &message, nb::handle cause) {
    nb::object error = exc_type(vt::str(message));
    PyException_SetCause(error.ptr(), nb::borrow(cause).release().ptr());
    PyException_SetContext(error.ptr(), nb::borrow(cause).release().ptr());
    return error;
}

// Raises an error value that is ready (its cause set).
[[noreturn]] inline void raise_value(nb::handle error) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
}

}  // namespace vt::html
