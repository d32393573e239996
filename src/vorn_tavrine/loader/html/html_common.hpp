// Helpers shared by the HTML loading code: the HTML load error, error texts,
// printing a line the way `print` does, and deep copies of metadata values.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "core/py.hpp"
#include "core/record.hpp"

namespace nb = nanobind;

namespace vt::loader::html {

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

}  // namespace vt::loader::html

namespace vt::loader::html {

// The XPath `name()` of a page node, first result (None for a text node or an
// empty selection): `node.xpath("name()").get()`. For a selector over the
// page's own parse tree the name is the element's tag, read from the tree
// directly; anything else asks the selector.
inline nb::object node_name(nb::handle node) {
    static PyObject *selector_type = import_attr("parsel", "Selector").release().ptr();
    static PyObject *element_type = import_attr("lxml.etree", "_Element").release().ptr();
    static PyObject *root_name = intern("root");
    static PyObject *tag_name = intern("tag");
    if (PyObject_TypeCheck(node.ptr(), reinterpret_cast<PyTypeObject *>(selector_type))) {
        nb::object root = nb::steal(PyObject_GetAttr(node.ptr(), root_name));
        if (!root.is_valid()) throw nb::python_error();
        if (PyUnicode_Check(root.ptr())) return nb::none();
        if (PyObject_TypeCheck(root.ptr(), reinterpret_cast<PyTypeObject *>(element_type))) {
            nb::object tag = nb::steal(PyObject_GetAttr(root.ptr(), tag_name));
            if (!tag.is_valid()) throw nb::python_error();
            if (PyUnicode_CheckExact(tag.ptr()) && PyUnicode_FindChar(tag.ptr(), '{', 0, 1, 1) == -1) return tag;
        }
    }
    return node.attr("xpath")("name()").attr("get")();
}

}  // namespace vt::loader::html
