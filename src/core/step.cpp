#include "core/step.hpp"

#include <stdexcept>
#include <string_view>

#include "core/function.hpp"
#include "core/py.hpp"

namespace vt {

void Step::remember(nb::handle cls) const {
    // The class's own entry, as its namespace holds it (not an inherited one).
    nb::object ns = cls.attr("__dict__");
    PyObject *own = PyMapping_GetItemString(ns.ptr(), name_.c_str());
    if (!own) throw nb::python_error();
    PyObject *old = own_;
    own_ = own;
    Py_XDECREF(old);
}

bool Step::is_own(nb::handle self) const {
    if (!own_) return false;
    PyObject *bound = PyObject_GetAttr(self.ptr(), name_.ptr());
    if (!bound) throw nb::python_error();
    nb::object owned = nb::steal(bound);
    // A method bound to `self` whose function is the class's own: a Python
    // method object, or the toolkit's bound form of a C++ method.
    if (PyMethod_Check(bound)) return PyMethod_GET_FUNCTION(bound) == own_ && PyMethod_GET_SELF(bound) == self.ptr();
    static const Name func_name{"__func__"}, self_name{"__self__"};
    PyObject *func = PyObject_GetAttr(bound, func_name.ptr());
    if (!func) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return false;  // a plain callable: set on the instance
    }
    Py_DECREF(func);  // only compared
    if (func != own_) return false;
    PyObject *owner = PyObject_GetAttr(bound, self_name.ptr());
    if (!owner) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return false;
    }
    Py_DECREF(owner);
    return owner == self.ptr();
}

ModuleStep::ModuleStep(const ModuleHandle &module, const char *name) : module_(module), dotted_(name) {
    std::string_view rest(dotted_);
    while (true) {
        const size_t dot = rest.find('.');
        if (count_ == parts_.size()) throw std::logic_error("ModuleStep: too many dotted parts in " + dotted_);
        parts_[count_++] = std::string(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
}

nb::object ModuleStep::lookup(nb::handle module) const {
    nb::object value = nb::borrow(module);
    for (size_t i = 0; i < count_; ++i) {
        if (!names_[i]) names_[i] = intern(parts_[i].c_str());
        value = value.attr(nb::handle(names_[i]));
    }
    return value;
}

void ModuleStep::remember(nb::handle module) const {
    wrap_module_functions(module);
    nb::object own = lookup(module);
    PyObject *old = own_;
    own_ = own.release().ptr();
    Py_XDECREF(old);
}

bool ModuleStep::is_own() const { return own_ && lookup(module_.get()).ptr() == own_; }

nb::object ModuleStep::get() const { return lookup(module_.get()); }

}  // namespace vt
