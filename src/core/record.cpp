#include "core/record.hpp"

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

nb::object get(nb::handle record, nb::handle key) {
    PyObject *obj = record.ptr(), *k = key.ptr();
    // A pydantic model answers an attribute its class does not define from
    // its instance dictionary (the declared fields), then from its extra keys:
    // read both directly. Names its class defines, private names and other
    // objects go through attribute lookup.
    const bool plain_key = PyUnicode_Check(k) && PyUnicode_GET_LENGTH(k) > 0 && PyUnicode_READ_CHAR(k, 0) != '_';
    if (plain_key && !_PyType_Lookup(Py_TYPE(obj), k)) {
        nb::object extra = optional_attr(obj, extra_name.ptr());
        if (extra.is_valid()) {
            nb::object fields = optional_attr(obj, dict_name.ptr());
            if (fields.is_valid() && PyDict_Check(fields.ptr()))
                if (PyObject *v = lookup(fields.ptr(), k)) return nb::steal(v);
            if (PyDict_Check(extra.ptr())) {
                if (PyObject *v = lookup(extra.ptr(), k)) return nb::steal(v);
                return nb::object();
            }
        }
    }
    return attr_if_present(record, k);
}

nb::object get_or(nb::handle record, nb::handle key, nb::handle fallback) {
    nb::object value = get(record, key);
    return value.is_valid() ? value : nb::borrow(fallback);
}

void set(nb::handle record, nb::handle key, nb::handle value) {
    if (PyObject_SetAttr(record.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

}  // namespace vt::record
