#include "core/record.hpp"

#include <utility>

#include "core/names.hpp"
#include "core/py.hpp"

namespace vt::record {
namespace {

const Name extra_name{"__pydantic_extra__"}, dict_name{"__dict__"};

// `dict_.get(key)` as a new reference, or null when absent.
PyObject *lookup(PyObject *dict_, PyObject *key) {
    PyObject *v = PyDict_GetItemWithError(dict_, key);  // borrowed
    if (!v && PyErr_Occurred()) throw nb::python_error();
    Py_XINCREF(v);
    return v;
}

// `getattr(obj, name)` of a slot or attribute that may be missing.
nb::object optional_attr(PyObject *obj, PyObject *name) {
    PyObject *v = PyObject_GetAttr(obj, name);
    if (v) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

}  // namespace

View::View(nb::handle record) : record_(nb::borrow(record)) {
    PyObject *obj = record.ptr();
    nb::object extra = optional_attr(obj, extra_name.ptr());
    if (!extra.is_valid()) return;  // not a pydantic model
    model_ = true;
    nb::object fields = optional_attr(obj, dict_name.ptr());
    if (fields.is_valid() && PyDict_Check(fields.ptr())) fields_ = std::move(fields);
    if (PyDict_Check(extra.ptr())) extra_ = std::move(extra);
}

nb::object View::get(nb::handle key) const {
    PyObject *k = key.ptr();
    // A pydantic model answers an attribute its class does not define from
    // its instance dictionary (the declared fields), then from its extra keys.
    const bool plain_key = PyUnicode_Check(k) && PyUnicode_GET_LENGTH(k) > 0 && PyUnicode_READ_CHAR(k, 0) != '_';
    if (model_ && plain_key && !_PyType_Lookup(Py_TYPE(record_.ptr()), k)) {
        if (fields_.is_valid())
            if (PyObject *v = lookup(fields_.ptr(), k)) return nb::steal(v);
        if (extra_.is_valid()) {
            if (PyObject *v = lookup(extra_.ptr(), k)) return nb::steal(v);
            return nb::object();
        }
    }
    return attr_if_present(record_, k);
}

nb::object View::get_or(nb::handle key, nb::handle fallback) const {
    nb::object value = get(key);
    return value.is_valid() ? value : nb::borrow(fallback);
}

nb::object get(nb::handle record, nb::handle key) { return View(record).get(key); }

nb::object get_or(nb::handle record, nb::handle key, nb::handle fallback) {
    nb::object value = get(record, key);
    return value.is_valid() ? value : nb::borrow(fallback);
}

void set(nb::handle record, nb::handle key, nb::handle value) {
    if (PyObject_SetAttr(record.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

}  // namespace vt::record
