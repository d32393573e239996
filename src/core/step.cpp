#include "core/step.hpp"

#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/extras.hpp"
#include "core/function.hpp"
#include "core/py.hpp"

namespace vt {

namespace {

// One remembered guard: the guard's address tells a second `remember` of it.
struct Registered {
    const void *guard;
    const char *kind;
    std::string owner, name;
};

std::mutex registered_lock;
std::vector<Registered> registered;  // no Python object: nothing to run at exit

void register_guard(const void *guard, const char *kind, std::string owner, std::string name) {
    const std::lock_guard<std::mutex> hold(registered_lock);
    for (Registered &r : registered)
        if (r.guard == guard) {
            r = Registered{guard, kind, std::move(owner), std::move(name)};
            return;
        }
    registered.push_back(Registered{guard, kind, std::move(owner), std::move(name)});
}

}  // namespace

void init_step_registry(nb::module_ &private_module) {
    private_module.def("registered_steps", [] {
        std::vector<Registered> copy;
        {
            const std::lock_guard<std::mutex> hold(registered_lock);
            copy = registered;
        }
        nb::list out;
        for (const Registered &r : copy) out.append(nb::make_tuple(r.kind, str(r.owner), str(r.name)));
        return out;
    });
}

void Step::remember(nb::handle cls) const {
    // The class's own entry, as its namespace holds it (not an inherited one).
    nb::object ns = cls.attr("__dict__");
    PyObject *own = PyMapping_GetItemString(ns.ptr(), name_.c_str());
    if (!own) throw nb::python_error();
    PyObject *old = own_, *old_static = own_static_;
    own_ = own;
    // A static method is read through the instance as the function it wraps.
    own_static_ = Py_IS_TYPE(own, &PyStaticMethod_Type) ? PyObject_GetAttrString(own, "__func__") : nullptr;
    Py_XDECREF(old);
    Py_XDECREF(old_static);
    if (Py_IS_TYPE(own, &PyStaticMethod_Type) && !own_static_) throw nb::python_error();
    register_guard(this, "step", cat(to_utf8(cls.attr("__module__")), ".", to_utf8(cls.attr("__qualname__"))),
                   name_.c_str());
}

bool Step::is_own(nb::handle self) const {
    if (!own_) return false;
    PyObject *bound = PyObject_GetAttr(self.ptr(), name_.ptr());
    if (!bound) throw nb::python_error();
    nb::object owned = nb::steal(bound);
    if (own_static_) return bound == own_static_;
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
    register_guard(this, "module", module_.name(), dotted_);
}

// The version tag of a type when it is valid (the interpreter gives every
// type a new one when the type or one of its bases changes), else 0.
unsigned int valid_version(PyTypeObject *type) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

#if PY_VERSION_HEX < 0x030C0000
uint64_t dict_version(PyObject *dict) { return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag; }
#endif

bool ModuleStep::unchanged(nb::handle module) const {
#if PY_VERSION_HEX < 0x030C0000
    if (!seen_.dict || !module_lookup_is_own(module) || PyModule_GetDict(module.ptr()) != seen_.dict ||
        dict_version(seen_.dict) != seen_.dict_version)
        return false;
    for (size_t i = 0; i < seen_.types; ++i) {
        auto *type = reinterpret_cast<PyTypeObject *>(seen_.type[i]);
        if (valid_version(type) != seen_.type_version[i]) return false;
    }
    return Py_TYPE(module.ptr()) == reinterpret_cast<PyTypeObject *>(seen_.type[0]);
#else
    return false;
#endif
}

// Notes what a lookup that found the remembered function read, when every
// step of it was a plain one: the name in the module's dictionary and each
// further part an attribute of a class.
void ModuleStep::note(nb::handle module) const {
    seen_ = Seen();
#if PY_VERSION_HEX < 0x030C0000
    if (!module_lookup_is_own(module)) return;
    PyObject *dict = PyModule_GetDict(module.ptr());
    PyObject *value = PyDict_GetItemWithError(dict, names_[0]);  // borrowed
    if (!value) {
        PyErr_Clear();
        return;
    }
    Seen seen;
    seen.type[seen.types] = reinterpret_cast<PyObject *>(Py_TYPE(module.ptr()));
    seen.type_version[seen.types++] = valid_version(Py_TYPE(module.ptr()));
    for (size_t i = 1; i < count_; ++i) {
        // A class whose metaclass looks attributes up as `type` does: the
        // metaclass's data descriptors, then the class and its bases.
        if (!PyType_Check(value) || Py_TYPE(value)->tp_getattro != PyType_Type.tp_getattro) return;
        seen.type[seen.types] = reinterpret_cast<PyObject *>(Py_TYPE(value));
        seen.type_version[seen.types++] = valid_version(Py_TYPE(value));
        seen.type[seen.types] = value;
        seen.type_version[seen.types++] = valid_version(reinterpret_cast<PyTypeObject *>(value));
        value = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(value), names_[i]);  // borrowed
        if (!value) return;
    }
    for (size_t i = 0; i < seen.types; ++i)
        if (seen.type_version[i] == 0) return;
    seen.dict = dict;
    seen.dict_version = dict_version(dict);
    seen_ = seen;
#endif
}

bool ModuleStep::is_own() const {
    if (!own_) return false;
    nb::handle module = module_.get();
    if (unchanged(module)) return true;
    if (lookup(module).ptr() != own_) return false;
    note(module);
    return true;
}

nb::object ModuleStep::get() const { return lookup(module_.get()); }

bool is_library_function(nb::handle f, std::string_view package, std::string_view qualname) {
    nb::object module_name = nb::getattr(f, "__module__", nb::none());
    if (!nb::isinstance<nb::str>(module_name)) return false;
    std::string storage;
    const std::string_view name = utf8_view(module_name, storage);
    if (!name.starts_with(package) || (name.size() > package.size() && name[package.size()] != '.')) return false;
    nb::handle module = PyDict_GetItem(PyImport_GetModuleDict(), module_name.ptr());  // borrowed
    if (!module.is_valid()) return false;
    if (PyFunction_Check(f.ptr())) {
        nb::object code = f.attr("__code__");
        return str_equals(code.attr("co_qualname"), qualname) &&
               code.attr("co_filename").equal(nb::getattr(module, "__file__", nb::none()));
    }
    if (PyCFunction_Check(f.ptr()))
        return nb::getattr(f, "__self__", nb::none()).is(module) &&
               str_equals(nb::getattr(f, "__qualname__", nb::none()), qualname);
    return false;
}

bool LibraryFunction::is_own(nb::handle current) const {
    if (current.ptr() == last_) return own_;
    nb::object read =
        Py_IS_TYPE(current.ptr(), &PyProperty_Type) ? nb::object(current.attr("fget")) : nb::borrow(current);
    const bool own = is_library_function(read, package_, qualname_);
    // The answer and the object it is for change together, before the object
    // asked about last is let go: its release may run Python, and another
    // thread may ask meanwhile.
    PyObject *old = last_;
    own_ = own;
    last_ = Py_NewRef(current.ptr());
    Py_XDECREF(old);
    return own;
}

}  // namespace vt
