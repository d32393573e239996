/*
 * Wraps functions bound through nanobind in a type of its own, so that they carry a writable
 * `__dict__`, bind as methods, pickle by name and answer `inspect` like Python functions.
 * `init_functions` has to run first: it creates the wrapper type and records the two nanobind
 * function types that the checks here compare against. `wrap_module_functions` and
 * `member_function` then pick out native functions and pass them to `function`, while `set_owner`
 * ties a finished member to its class. A call is forwarded to the native function held by the
 * wrapper. Signature and annotations are worked out on first read, by turning nanobind's signature
 * text into a stub `def` that `inspect` can examine, and are then cached on the object.
 */
#include "core/function.hpp"

#include <cctype>
#include <string_view>
#include <structmember.h>
#include <vector>

#include "core/extras.hpp"
#include "core/py.hpp"

namespace vt {
namespace {

// Instances come zero-filled from `PyType_GenericAlloc`, so a field not set yet is null and the
// helpers below test for that. Except for `vectorcall` and `weakrefs`, each pointer is a strong
// reference that `function_traverse` and `function_clear` must both list; a new reference field
// belongs in both.
struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *native;  // the nanobind function that runs the call
    PyObject *dict;    // __name__, __qualname__, __module__, __doc__, ...
    PyObject *weakrefs;
    PyObject *signature;    // computed on first use, or set by a host
    PyObject *annotations;  // likewise
    PyObject *owner;        // a weak reference to the defining class
};

// These three stay null until `init_functions` has run; before that `function` has no type to
// allocate and `is_native_function` matches nothing.
PyTypeObject *function_type = nullptr;
PyTypeObject *native_function_type = nullptr;
PyTypeObject *native_method_type = nullptr;

FunctionObject *as_function(PyObject *self) { return reinterpret_cast<FunctionObject *>(self); }

PyObject *dict_entry(PyObject *self, const char *name);

// A library of an optional extra that the call found missing is named with
// the extra of the function's module.
PyObject *function_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    // The arguments go through untouched, including the offset flag in `nargsf`, because the
    // native function sees the same argument array that the caller prepared.
    PyObject *result = PyObject_Vectorcall(as_function(self)->native, args, nargsf, kwnames);
    if (!result && PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
        PyObject *module = dict_entry(self, "__module__");
        const char *name = module && PyUnicode_Check(module) ? PyUnicode_AsUTF8(module) : nullptr;
        if (!name) PyErr_Clear();
        try {
            name_missing_extra(name ? name : "");
        } catch (nb::python_error &e) {
            // A C++ exception must not cross the interpreter's C frames, so one thrown here is
            // turned back into the Python error that goes with the null result.
            e.restore();
        }
    }
    return result;
}

int function_traverse(PyObject *self, visitproc visit, void *arg) {
    FunctionObject *f = as_function(self);
    // The type is created from a spec and lives on the heap, so each instance owns a reference to
    // it and the collector has to be told.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->native);
    Py_VISIT(f->dict);
    Py_VISIT(f->signature);
    Py_VISIT(f->annotations);
    Py_VISIT(f->owner);
    return 0;
}

int function_clear(PyObject *self) {
    FunctionObject *f = as_function(self);
    Py_CLEAR(f->native);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->owner);
    return 0;
}

// Untracking comes first so that the collector cannot visit a half-cleared object, and weak
// references are cleared while the fields are still intact. The type is released last because
// `tp_free` is read from it and the instance may hold its last reference.
void function_dealloc(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs) PyObject_ClearWeakRefs(self);
    function_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Read from its class a function is itself; read from an instance it is a
// bound method.
PyObject *function_get(PyObject *self, PyObject *obj, PyObject *) {
    // A null or None `obj` means the read went through the class, which yields the function itself
    // with a new reference.
    if (!obj || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Returns a borrowed reference, or null when the object has no dict or the key is absent. The
// entries can be changed by a host, so callers that need text check the type themselves.
PyObject *dict_entry(PyObject *self, const char *name) {
    PyObject *dict = as_function(self)->dict;
    return dict ? PyDict_GetItemString(dict, name) : nullptr;  // borrowed
}

PyObject *function_repr(PyObject *self) {
    PyObject *qualname = dict_entry(self, "__qualname__");
    if (qualname) return PyUnicode_FromFormat("<function %S at %p>", qualname, self);
    return PyUnicode_FromFormat("<function at %p>", self);
}

// Pickled by reference, as Python pickles its functions.
PyObject *function_reduce(PyObject *self, PyObject *) {
    PyObject *qualname = dict_entry(self, "__qualname__");
    if (!qualname) {
        PyErr_SetString(PyExc_TypeError, "cannot pickle a function without a qualified name");
        return nullptr;
    }
    // A string returned from `__reduce__` tells pickle to store the object as a global of that
    // name, which is looked up again in the function's `__module__` on loading.
    return Py_NewRef(qualname);
}

// ---------------------------------------------------------------- signature --

// The dotted names `a.b.c` that a piece of signature text refers to.
std::vector<std::string> dotted_names(std::string_view text) {
    // For `p: collections.abc.Callable, n: int` the result is just `collections.abc.Callable`:
    // `p`, `n` and `int` are scanned too but dropped because they contain no dot.
    std::vector<std::string> out;
    size_t i = 0;
    auto ident_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto ident_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {  // skip string literals
            // An escape advances by two so that an escaped quote does not end the literal. With no
            // closing quote, `j` reaches the end of the text and the outer loop stops.
            size_t j = i + 1;
            while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
            i = j + 1;
            continue;
        }
        // A name may not begin in the middle of another token or after a dot, so the `bar` in
        // `foo().bar` is not mistaken for the start of a module name.
        if (!ident_start(c) || (i > 0 && (ident_char(text[i - 1]) || text[i - 1] == '.'))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() &&
               (ident_char(text[j]) || (text[j] == '.' && j + 1 < text.size() && ident_start(text[j + 1]))))
            ++j;
        std::string name(text.substr(i, j - i));
        if (name.find('.') != std::string::npos) out.push_back(std::move(name));
        i = j;
    }
    return out;
}

// Makes the modules that dotted names in `text` start with available in
// `ns` (`typing.Any`, `collections.abc.Callable`, `pandas.DataFrame`), unless
// the namespace already has the first name.
void import_referenced_modules(nb::dict &ns, std::string_view text) {
    // Failed imports are swallowed here: a name that cannot be reached is left unbound, and
    // `evaluated` later keeps its annotation as text.
    for (const std::string &dotted : dotted_names(text)) {
        std::string head = dotted.substr(0, dotted.find('.'));
        if (PyDict_GetItemString(ns.ptr(), head.c_str())) continue;
        // Import the longest prefix that is a module; binding the head then
        // reaches its loaded submodules.
        std::string prefix = dotted.substr(0, dotted.rfind('.'));
        while (true) {
            // For `collections.abc.Callable` the first attempt is `collections.abc`, which loads
            // the submodule; `collections` is then what gets bound. For `a.B.c`, where `B` is a
            // class, `a.B` fails and the loop retries with `a`. It gives up once a prefix without
            // a dot has failed.
            PyObject *mod = import_module(prefix.c_str());
            if (mod) {
                Py_DECREF(mod);
                PyObject *top = import_module(head.c_str());
                if (top) {
                    PyDict_SetItemString(ns.ptr(), head.c_str(), top);
                    Py_DECREF(top);
                }
                PyErr_Clear();
                break;
            }
            PyErr_Clear();
            size_t dot = prefix.rfind('.');
            if (dot == std::string::npos) break;
            prefix.resize(dot);
        }
    }
}

// The nanobind signature as a `def` statement: the last line of the text,
// default placeholders (`\N` for a default object, `\=N` for a default
// written as text) replaced by names bound in `ns` or by the text.
std::string def_statement(const std::string &text, nb::handle defaults, nb::dict &ns) {
    // With `def f(x: int = \0, y: str = \=1)`, the first placeholder becomes `__vt_default_0__`,
    // bound in `ns` to `defaults[0]`, and the second becomes the text of `defaults[1]`. Binding
    // the object avoids relying on its repr being valid Python.
    std::string_view line(text);
    size_t nl = line.rfind('\n');
    if (nl != std::string_view::npos) line.remove_prefix(nl + 1);
    if (line.substr(0, 4) != "def ") raise(PyExc_ValueError, cat("not a function signature: ", text));
    std::string out;
    out.reserve(line.size() + 16);
    for (size_t i = 0; i < line.size(); ++i) {
        // A backslash at the very end of the line, or one not followed by digits (checked below),
        // is ordinary text and is copied as it is.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        bool as_text = line[i + 1] == '=';
        size_t j = i + 1 + (as_text ? 1 : 0);
        size_t k = j;
        while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
        if (k == j) {
            out += line[i];
            continue;
        }
        std::string index(line.substr(j, k - j));
        nb::object value = defaults[nb::int_(std::stoi(index))];
        if (as_text) {
            out += to_utf8(value);
        } else {
            std::string name = cat("__vt_default_", index, "__");
            ns[name.c_str()] = value;
            out += name;
        }
        // Leaves `i` on the last digit so that the loop's increment moves past it: for `\12` at
        // position 20, `j` is 21, `k` is 23 and scanning resumes at 23.
        i = k - 1;
    }
    // A nameless function would not compile as a statement, so `def (` becomes `def _(`, and
    // `compute_signature` then finds the stub under `_`.
    if (out.compare(0, 5, "def (") == 0) out.insert(4, "_");
    out += ": pass\n";
    return out;
}

// `eval(text, ns)`, or the text itself when it does not evaluate.
nb::object evaluated(nb::handle annotation, nb::dict &ns) {
    // Values that are not strings pass through, among them the `empty` marker that `inspect` uses
    // for a missing annotation, which `compute_annotations` tests by identity later.
    if (!PyUnicode_Check(annotation.ptr())) return nb::borrow(annotation);
    PyObject *code = Py_CompileString(PyUnicode_AsUTF8(annotation.ptr()), "<annotation>", Py_eval_input);
    if (code) {
        PyObject *value = PyEval_EvalCode(code, ns.ptr(), ns.ptr());
        Py_DECREF(code);
        if (value) return nb::steal(value);
    }
    // Covers failures of both compiling and evaluating; the pending error must go because an
    // unresolved annotation is a normal result here.
    PyErr_Clear();
    return nb::borrow(annotation);
}

// Each entry of `__nb_signature__` is used as signature text, docstring and default values, in
// that order. The text is run as a stub function in a private namespace, and `inspect` reads the
// stub, which spares this code from parsing parameter kinds and defaults itself.
nb::object compute_signature(PyObject *self) {
    FunctionObject *f = as_function(self);
    nb::object signatures = nb::handle(f->native).attr("__nb_signature__");
    if (nb::len(signatures) != 1) return nb::none();  // overloads: no single signature
    nb::handle entry = signatures[0];
    std::string text = to_utf8(entry[0]);

    // The module's names over the typing names (`Any`, `Mapping`, ...), so
    // that both `typing.Any` and a bare `Any` resolve.
    nb::dict ns;
    // The order of filling matters: later entries replace earlier ones, so a module's own `Any` or
    // `Mapping` wins over the one from typing. The default placeholders are bound after the
    // module's names and cannot be replaced by them.
    nb::object typing = import("typing");
    for (nb::handle name : typing.attr("__all__")) ns[name] = typing.attr(name);
    PyObject *module_name = dict_entry(self, "__module__");
    if (module_name && PyUnicode_Check(module_name)) {
        nb::object modules = import_attr("sys", "modules");
        nb::object module = modules.attr("get")(nb::handle(module_name));
        if (!module.is_none()) ns.update(nb::borrow<nb::dict>(module.attr("__dict__")));
    }
    // Set after the update, so that the stub and the annotations see the interpreter's builtins
    // whatever the module's dictionary held under this key.
    ns["__builtins__"] = nb::handle(PyEval_GetBuiltins());

    std::string statement = def_statement(text, entry[2], ns);
    import_referenced_modules(ns, statement);
    if (module_name && PyUnicode_Check(module_name)) {
        nb::object module = import_attr("sys", "modules").attr("get")(nb::handle(module_name));
        if (!module.is_none()) resolve_lazy_names(module, statement, ns);
    }
    // In `def load(path: str): pass` the parenthesis is at position 8, so four characters are
    // taken from position 4, giving `load`.
    std::string name = statement.substr(4, statement.find('(') - 4);

    // Annotations stay text while the statement runs and are evaluated one
    // by one afterwards, so a type that does not resolve stays as written.
    int flags = nb::cast<int>(import_attr("__future__", "annotations").attr("compiler_flag"));
    // The final `true` is `dont_inherit`: just the annotations flag applies, not future imports of
    // whatever code happens to be running.
    nb::object code = builtin("compile")(str(statement), str(cat("<signature of ", name, ">")), "exec", flags, true);
    builtin("exec")(code, ns);
    nb::object stub = ns[name.c_str()];
    nb::object signature = import_attr("inspect", "signature")(stub);

    // `inspect` signatures are immutable, so the evaluated annotations go into copies of the
    // parameters and then into a copy of the signature.
    nb::list parameters;
    for (nb::handle p : signature.attr("parameters").attr("values")())
        parameters.append(p.attr("replace")(nb::arg("annotation") = evaluated(p.attr("annotation"), ns)));
    return signature.attr("replace")(nb::arg("parameters") = parameters,
                                     nb::arg("return_annotation") = evaluated(signature.attr("return_annotation"), ns));
}

// A function that wraps another (`functools.update_wrapper` set its
// `__wrapped__`) has the wrapped function's signature, as `inspect` gives a
// Python wrapper.
nb::object signature_of(PyObject *self) {
    FunctionObject *f = as_function(self);
    if (!f->signature) {
        // Held while inspect runs Python, which may replace the attribute.
        nb::object wrapped = f->dict ? nb::borrow(PyDict_GetItemString(f->dict, "__wrapped__")) : nb::object();
        nb::object signature =
            wrapped.is_valid() ? nb::object(import_attr("inspect", "signature")(wrapped)) : compute_signature(self);
        // Tested again because computing runs Python code that may have set the signature
        // meanwhile; that value is kept and the computed one is dropped. None, the result for
        // overloaded functions, is cached like any other value.
        if (!f->signature) f->signature = signature.release().ptr();
    }
    return nb::borrow(f->signature);
}

// Derived from the signature, so a host's own `__signature__` is reflected if it was set before
// the first read. A signature of `(x: int, y) -> str` gives `{"x": int, "return": str}`; an
// overloaded function gives an empty dict.
nb::object compute_annotations(PyObject *self) {
    nb::dict out;
    nb::object signature = signature_of(self);
    if (signature.is_none()) return out;
    nb::object empty = import_attr("inspect", "Parameter").attr("empty");
    for (nb::handle p : signature.attr("parameters").attr("values")()) {
        nb::object annotation = p.attr("annotation");
        if (!annotation.is(empty)) out[p.attr("name")] = annotation;
    }
    nb::object returned = signature.attr("return_annotation");
    if (!returned.is(empty)) out["return"] = returned;
    return out;
}

// Runs `f` for a C slot: its result is handed over as a new reference, and an exception becomes a
// Python error with a null return, since none may escape into the interpreter. The handler for
// `nb::python_error` keeps the original Python error, while nanobind's own exception types are
// reported as RuntimeError.
template <class F>
PyObject *guarded(F &&f) {
    try {
        return f().release().ptr();
    } catch (nb::python_error &e) {
        e.restore();
    } catch (const nb::builtin_exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        set_error_from_cpp_exception(std::current_exception());
    }
    return nullptr;
}

PyObject *get_signature(PyObject *self, void *) {
    return guarded([&] { return signature_of(self); });
}

// Deleting the attribute arrives as a null `value`, which empties the slot and makes the next read
// compute it afresh. The two caches are independent, so setting the signature does not reset
// annotations already cached.
int set_cached(PyObject **slot, PyObject *value) {
    Py_XINCREF(value);
    Py_XSETREF(*slot, value);
    return 0;
}

int set_signature(PyObject *self, PyObject *value, void *) { return set_cached(&as_function(self)->signature, value); }

PyObject *get_annotations(PyObject *self, void *) {
    FunctionObject *f = as_function(self);
    if (f->annotations) return Py_NewRef(f->annotations);
    PyObject *computed = guarded([&] { return compute_annotations(self); });
    // The slot takes a reference of its own. Later reads return this same dict, so changes a host
    // makes to it persist, as with a Python function.
    if (computed) f->annotations = Py_NewRef(computed);
    return computed;
}

int set_annotations(PyObject *self, PyObject *value, void *) {
    return set_cached(&as_function(self)->annotations, value);
}

PyObject *get_nb_signature(PyObject *self, void *) {
    return PyObject_GetAttrString(as_function(self)->native, "__nb_signature__");
}

// The defining class, held weakly: a function kept by C++ code must not keep
// its class (and everything the class holds) alive.
PyObject *get_owner(PyObject *self, void *) {
    PyObject *ref = as_function(self)->owner;
    PyObject *cls = ref ? PyWeakref_GetObject(ref) : nullptr;
    // The same AttributeError covers a function that never got an owner and one whose class has
    // since been destroyed, so `hasattr` is false in both cases.
    if (!cls || cls == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "__objclass__");
        return nullptr;
    }
    return Py_NewRef(cls);
}

PyGetSetDef function_getset[] = {
    {"__objclass__", get_owner, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__nb_signature__", get_nb_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A type made from a spec has no slots for these offsets; the interpreter picks them up from
// members with these exact names. The generic `__dict__` accessors, weak references and vectorcall
// all depend on them.
PyMemberDef function_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakrefs), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// `PyVectorcall_Call` finds `function_vectorcall` through the stored offset, so calls through
// `tp_call` also get the missing-extra handling.
PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(function_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(function_clear)},
    {Py_tp_descr_get, reinterpret_cast<void *>(function_get)},
    {Py_tp_repr, reinterpret_cast<void *>(function_repr)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_getset, function_getset},
    {Py_tp_methods, function_methods},
    {Py_tp_members, function_members},
    {Py_tp_doc, const_cast<char *>("A function implemented in C++, with the attributes of a Python function.")},
    {0, nullptr},
};

// The method descriptor flag lets the interpreter call `obj.f(x)` without creating a bound method,
// passing `obj` as the first argument. That holds only as long as `function_get` binds in exactly
// this way.
PyType_Spec function_spec = {
    "vorn_tavrine._core.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_IMMUTABLETYPE,
    function_slots,
};

// The docstring a nanobind function was given, without the signature lines
// that nanobind puts before it.
nb::object native_doc(nb::handle native) {
    nb::object signatures = native.attr("__nb_signature__");
    // With one signature its entry carries the bare docstring. Overloaded functions fall back to
    // the `__doc__` that nanobind assembles.
    if (nb::len(signatures) == 1) return nb::borrow(signatures[0][1]);
    return native.attr("__doc__");
}

}  // namespace

// Compares exact types, so a wrapper made by `function` is not native and is not wrapped a second
// time.
bool is_native_function(nb::handle obj) {
    PyTypeObject *tp = Py_TYPE(obj.ptr());
    return tp == native_function_type || tp == native_method_type;
}

bool is_function(nb::handle obj) { return Py_TYPE(obj.ptr()) == function_type; }

nb::object function(nb::handle native, nb::handle module_name, const std::string &qualname) {
    // The object is already tracked by the collector while its fields are still null. If an
    // attribute read below throws, `fn` releases the partly built object, which the null-tolerant
    // clear and dealloc can handle.
    nb::object fn = nb::steal(PyType_GenericAlloc(function_type, 0));
    if (!fn) throw nb::python_error();
    FunctionObject *f = as_function(fn.ptr());
    f->vectorcall = function_vectorcall;
    f->native = nb::borrow(native).release().ptr();
    nb::dict dict;
    dict["__name__"] = native.attr("__name__");
    dict["__qualname__"] = str(qualname);
    dict["__module__"] = module_name;
    dict["__doc__"] = native_doc(native);
    f->dict = dict.release().ptr();
    return fn;
}

// Returns what a class should store in place of `value`. Native functions are wrapped under a
// qualified name, such as `Store.add` for `add` in class `Store`; descriptors around them are
// rebuilt, and anything else comes back unchanged.
nb::object member_function(nb::handle value, nb::handle module_name, const std::string &class_qualname) {
    auto wrap = [&](nb::handle fn) -> nb::object {
        if (!is_native_function(fn)) return nb::borrow(fn);
        return function(fn, module_name, cat(class_qualname, ".", to_utf8(fn.attr("__name__"))));
    };
    PyObject *v = value.ptr();
    if (is_native_function(value)) return wrap(value);
    if (Py_IS_TYPE(v, &PyStaticMethod_Type) || Py_IS_TYPE(v, &PyClassMethod_Type)) {
        nb::object inner = value.attr("__func__");
        if (!is_native_function(inner)) return nb::borrow(value);
        // The wrapper has to go inside the descriptor, so a new staticmethod or classmethod is
        // made around it and the binding behaviour stays the same.
        return Py_IS_TYPE(v, &PyStaticMethod_Type) ? static_method(wrap(inner)) : class_method(wrap(inner));
    }
    if (Py_IS_TYPE(v, &PyProperty_Type)) {
        nb::object fget = value.attr("fget"), fset = value.attr("fset");
        if (!is_native_function(fget) && !is_native_function(fset)) return nb::borrow(value);
        // One native accessor is enough to rebuild the property; the other may be None or a Python
        // function, which `wrap` passes through.
        return property(wrap(fget), wrap(fset));
    }
    // A decorated method (functools.update_wrapper over a nanobind
    // function): the wrapped function gets its names and the decorator the
    // names Python would give it.
    nb::object wrapped = attr_if_present(value, "__wrapped__");
    // The decorator object is updated in place, so it must have a `__dict__` to take the new
    // attributes.
    if (wrapped.is_valid() && is_native_function(wrapped) && PyObject_HasAttrString(v, "__dict__")) {
        nb::object fn = wrap(wrapped);
        nb::setattr(value, "__wrapped__", fn);
        nb::setattr(value, "__qualname__", fn.attr("__qualname__"));
        nb::setattr(value, "__module__", module_name);
        nb::setattr(value, "__doc__", fn.attr("__doc__"));
        return nb::borrow(value);
    }
    return nb::borrow(value);
}

// Looks through staticmethod and classmethod to the function inside. Members of other kinds,
// properties included, are left without an owner.
void set_owner(nb::handle member, nb::handle cls) {
    PyObject *v = member.ptr();
    if (Py_IS_TYPE(v, &PyStaticMethod_Type) || Py_IS_TYPE(v, &PyClassMethod_Type)) {
        set_owner(member.attr("__func__"), cls);
        return;
    }
    if (!is_function(member)) return;
    PyObject *ref = PyWeakref_NewRef(cls.ptr(), nullptr);
    if (!ref) throw nb::python_error();
    // Replaces an earlier owner and releases its weak reference; the slot owns the new one.
    Py_XSETREF(as_function(member.ptr())->owner, ref);
}

// Replaces native functions in a module's namespace with wrappers. A function whose `__module__`
// names another module was imported from there and is left alone; one without a module counts as
// this module's own.
void wrap_module_functions(nb::handle module) {
    nb::object name = module.attr("__name__");
    nb::dict ns = nb::borrow<nb::dict>(module.attr("__dict__"));
    nb::dict done;  // one wrapper per function, also when bound twice
    for (auto [key, value] : nb::dict(ns)) {
        if (!is_native_function(value)) continue;
        nb::object own = nb::getattr(value, "__module__", nb::none());
        if (!own.is_none() && !own.equal(name)) continue;
        // A function bound under two names gets one wrapper, so the two names still refer to the
        // same object. The wrapper is named after the function's `__name__`, not after the key.
        nb::object fn = done.contains(value) ? done[value] : nb::object();
        if (!fn.is_valid()) {
            fn = function(value, name, to_utf8(value.attr("__name__")));
            done[value] = fn;
        }
        // The key is already in the dictionary, so this store does not change its size while it is
        // being iterated.
        ns[key] = fn;
    }
}

void init_functions(nb::handle priv) {
    PyObject *tp = PyType_FromModuleAndSpec(nullptr, &function_spec, nullptr);
    if (!tp) throw nb::python_error();
    // The reference returned by the type's creation is kept by this global, so the type stays
    // alive even if the module attribute is deleted.
    function_type = reinterpret_cast<PyTypeObject *>(tp);
    nb::setattr(priv, "function", nb::handle(tp));
    // The two kinds of nanobind function, read off samples.
    nb::object plain = nb::cpp_function([] {});
    // nanobind gives functions marked `is_method` a different type from plain ones, so a sample of
    // each is needed for `is_native_function` to recognise both.
    nb::object method = nb::cpp_function([](nb::handle) {}, nb::is_method());
    native_function_type = Py_TYPE(plain.ptr());
    native_method_type = Py_TYPE(method.ptr());
}

}  // namespace vt
