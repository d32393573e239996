// The Python-object toolkit: imports, conversions and factories for the real
// Python classes (plain, abstract, pydantic models, string enumerations and
// exceptions) whose methods are implemented in C++.
#pragma once
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/function.hpp"

namespace nb = nanobind;

namespace vt {

// ---------------------------------------------------------------- imports --

// Imports a module by its dotted name (the interpreter caches it), as the
// import statement does (through the builtins' `__import__`): the import system
// takes the module's lock, imports its packages, and waits for a module
// another thread is importing. Every import of a module by name in C++ code
// goes through here (or `import_module`).
nb::object import(const char *name);

// `import` for code that keeps the C API's convention: a new reference, or
// nullptr with the error set.
PyObject *import_module(const char *name) noexcept;

// `getattr(import(module), name)`, looked up at every call so that a patched
// name is seen.
nb::object import_attr(const char *module, const char *name);

// A builtin by name (`len`, `isinstance`, ...).
nb::object builtin(const char *name);

// ------------------------------------------------------------ conversions --

// UTF-8 text of a Python str (or of str(obj) when it is not one). Text that
// came from the file system keeps the bytes Python held as surrogate escapes
// (as os.fsencode gives them), and `str` turns them back into the same
// escapes (os.fsdecode), so file names cross into C++ and back unchanged.
std::string to_utf8(nb::handle obj);
nb::str str(std::string_view text);

// Concatenates string-like pieces.
template <class... Parts>
std::string cat(const Parts &...parts) {
    std::string out;
    out.reserve((std::string_view(parts).size() + ... + 0));
    (out.append(std::string_view(parts)), ...);
    return out;
}

// UTF-8 bytes of a str (of `str(text)` for anything else), in `storage` when
// they cannot be borrowed. Lone surrogates (which strict UTF-8 cannot encode)
// are passed through, so every string has a byte form to search in.
std::string_view utf8_view(nb::handle text, std::string &storage);
// The UTF-8 form of a str as `to_utf8` makes it, borrowed from the str when
// it has one (in `storage` otherwise: a str with lone surrogates, or the
// `str()` of anything else).
std::string_view utf8_of(nb::handle text, std::string &storage);
// A str from UTF-8 bytes made by `utf8_view` (surrogates restored).
nb::str str_from_utf8(std::string_view bytes);

// Python's plain text form (`str(value)`) and quoted form (`repr(text)`).
std::string plain_text(nb::handle value);
std::string quoted(nb::handle value);

// `isinstance(value, str)`.
inline bool is_str(nb::handle value) { return PyUnicode_Check(value.ptr()); }

// `isinstance(value, list)`, `isinstance(value, dict)`, `isinstance(value,
// tuple)`, `isinstance(value, int)` (bools included, as in Python),
// `isinstance(value, bool)`, `isinstance(value, float)`, and whether `value`
// offers `__getitem__` (a mapping or a sequence, as `PyMapping_Check` asks):
// the type checks module code makes on values a host passes; never an error.
inline bool is_list(nb::handle value) { return PyList_Check(value.ptr()); }
inline bool is_dict(nb::handle value) { return PyDict_Check(value.ptr()); }
inline bool is_tuple(nb::handle value) { return PyTuple_Check(value.ptr()); }
inline bool is_int(nb::handle value) { return PyLong_Check(value.ptr()); }
inline bool is_bool(nb::handle value) { return PyBool_Check(value.ptr()); }
inline bool is_float(nb::handle value) { return PyFloat_Check(value.ptr()); }
inline bool is_subscriptable(nb::handle value) { return PyMapping_Check(value.ptr()); }

// The same checks for the exact built-in type, subclasses excluded (fast
// paths that must not skip a subclass's own methods).
inline bool is_exact_str(nb::handle value) { return PyUnicode_CheckExact(value.ptr()); }
inline bool is_exact_list(nb::handle value) { return PyList_CheckExact(value.ptr()); }
inline bool is_exact_tuple(nb::handle value) { return PyTuple_CheckExact(value.ptr()); }
inline bool is_exact_dict(nb::handle value) { return PyDict_CheckExact(value.ptr()); }
inline bool is_exact_int(nb::handle value) { return PyLong_CheckExact(value.ptr()); }
inline bool is_exact_float(nb::handle value) { return PyFloat_CheckExact(value.ptr()); }

// The items of a list or tuple (a subclass too), read in place as
// `PySequence_Fast` reads them: valid while the sequence is neither changed
// nor freed. False, and nothing set, for any other object.
inline bool sequence_items(nb::handle sequence, PyObject *const *&items, Py_ssize_t &size) {
    PyObject *s = sequence.ptr();
    if (!PyList_Check(s) && !PyTuple_Check(s)) return false;
    items = PySequence_Fast_ITEMS(s), size = PySequence_Fast_GET_SIZE(s);
    return true;
}

// `text.startswith(prefix)` for a str `text` and a str `prefix`.
inline bool str_starts_with(nb::handle text, nb::handle prefix) {
    Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// The bytes of a bytes object, borrowed from it (valid while it lives);
// anything else is Python's TypeError.
inline std::string_view bytes_view(nb::handle data) {
    char *bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) < 0) throw nb::python_error();
    return std::string_view(bytes, static_cast<size_t>(size));
}

// The number of code points of a str (`len(text)` without asking a subclass
// for its `__len__`); `text` is a str.
inline Py_ssize_t str_length(nb::handle text) { return PyUnicode_GET_LENGTH(text.ptr()); }

// The path a str, bytes or os.PathLike names, as the file system sees it
// (`os.fsencode(os.fspath(path))`, surrogate escapes kept): Python's
// TypeError for anything else, ValueError for an embedded NUL, as `open`
// raises them. `fs_path_if_valid` gives nothing instead of either error.
std::string fs_path(nb::handle path);
std::optional<std::string> fs_path_if_valid(nb::handle path);

// Runs the interpreter's pending signal handlers (a KeyboardInterrupt
// raises): for a loop that retries a system call a signal interrupted.
inline void check_signals() {
    if (PyErr_CheckSignals() < 0) throw nb::python_error();
}

// `isinstance(value, str) and value == text` for UTF-8 `text` (a literal):
// false for anything that is not a str, never an error.
bool str_equals(nb::handle value, std::string_view text);

// The UTF-8 bytes of a str, borrowed from the str (valid while it lives).
// A value that is not a str is a TypeError; a str holding lone surrogates,
// which strict UTF-8 cannot encode, is Python's UnicodeEncodeError (read such
// text with `utf8_view`).
std::string_view utf8(nb::handle text);

// `dict[key]` borrowed from the dict (valid while the dict holds it), or an
// invalid handle when the key is absent; an error of the key's `__hash__` or
// `__eq__` raises. `dict` is a dict (or a subclass); its own `__getitem__`
// and `__missing__` are not consulted.
nb::handle dict_value(nb::handle dict, nb::handle key);

// `mapping.get(key, default)` for any mapping, dict fast path.
nb::object get_item(nb::handle mapping, const char *key, nb::handle fallback = nb::none());
nb::object get_item(nb::handle mapping, nb::handle key, nb::handle fallback = nb::none());
bool has_key(nb::handle mapping, const char *key);

// A named option of a call: `kwargs.get(key, fallback)` for the keyword
// arguments (a dict; an invalid or None handle holds no options). Without a
// fallback, an absent option is an invalid object (a presence test).
nb::object kwarg(nb::handle kwargs, nb::handle key);
nb::object kwarg(nb::handle kwargs, nb::handle key, nb::handle fallback);
nb::object kwarg(nb::handle kwargs, const char *key);
nb::object kwarg(nb::handle kwargs, const char *key, nb::handle fallback);

// ---------------------------------------------------------------- raising --
// The two ways module code raises a Python exception.

// `raise exc_type(message)`.
[[noreturn]] void raise(nb::handle exc_type, const std::string &message);
// `raise exc` for an exception instance.
[[noreturn]] void raise_instance(nb::handle exc);
// `raise exc_type(message) from cause`, inside the handler of `cause` (the
// caught error, or the exception object to show as the cause).
[[noreturn]] void raise_from(nb::handle exc_type, const std::string &message, nb::python_error &cause);
[[noreturn]] void raise_from(nb::handle exc_type, const std::string &message, nb::handle cause);
// The error `raise_from` raises, built without raising it (for chains built
// level by level before the outermost is raised with `raise_instance`).
nb::object chained_error(nb::handle exc_type, const std::string &message, nb::handle cause);
// `error` with `cause` as its cause and context (what `raise error from
// cause` shows), for an error built with arguments of its own.
void set_cause(nb::handle error, nb::handle cause);
// The OSError (or subclass) that `errno` names, for the file `filename`, as
// the built-in `open` raises it.
[[noreturn]] void raise_os_error(nb::handle filename);

// The text of a caught error, as `str(error)` gives it.
std::string error_text(const nb::python_error &e);

// Whether a caught error is an ordinary one (an `Exception`), as opposed to
// an interrupt, exit or cancellation request, which a guard never swallows.
inline bool is_ordinary_error(const nb::python_error &e) { return e.matches(PyExc_Exception); }

// ---------------------------------------------------------- object protocol --
// Python's operations on objects; a failure raises the Python error.

// `bool(value)`.
inline bool truthy(nb::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// `a == b` (an object is equal to itself).
inline bool equal(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// `a <op> b` for op one of Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE.
inline bool compare(nb::handle a, nb::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// `item in container`.
inline bool contains(nb::handle container, nb::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// `isinstance(obj, cls)`.
inline bool is_instance(nb::handle obj, nb::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// `isinstance(obj, collections.abc.Mapping)` (a dict without the lookup; the
// ABC is read from collections.abc at each call, never cached).
bool is_mapping(nb::handle obj);

// `a, b, ... = iterable` with `count` targets, with Python's own errors: a
// TypeError "cannot unpack non-iterable X object" when `iter()` fails, a
// ValueError for too few or too many values.
std::vector<nb::object> unpack(nb::handle iterable, size_t count);

// `float(value)` for a number; anything else is Python's TypeError.
inline double as_double(nb::handle value) {
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

// `int(value)` for an integer that fits in 64 bits; anything else is
// Python's TypeError or OverflowError.
inline long long as_long_long(nb::handle value) {
    long long n = PyLong_AsLongLong(value.ptr());
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    return n;
}

// `int(value)` for an integer of any size: its value when it fits in 64
// bits, else 0 with the integer's sign in `overflow` (+1 or -1; 0 when it
// fits). Anything but an integer is Python's TypeError.
inline long long as_long_long(nb::handle value, int &overflow) {
    long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    return overflow ? 0 : n;
}

// An integer's value within [-cap, cap] (`cap` >= 0), whatever its size.
inline long long clamped_long_long(nb::handle value, long long cap) {
    int overflow = 0;
    const long long n = as_long_long(value, overflow);
    if (overflow) return overflow > 0 ? cap : -cap;
    return n > cap ? cap : n < -cap ? -cap : n;
}

// The value of an int (bools excluded) that fits in 64 bits, or nothing for
// anything else; never an error.
std::optional<long long> small_int(nb::handle value);

// `dict(mapping)` for a dict: a new shallow copy.
nb::dict dict_copy(nb::handle dict);

// A list of exactly these items, with no spare room (as a list made at its
// size holds them; appending leaves room to grow).
nb::list list_of(const std::vector<nb::handle> &items);

// `del dict[key]` for a dict that holds `key`: a KeyError when it does not.
void del_item(nb::handle dict, nb::handle key);

// `set(iterable)`: a new set (a shallow copy of a set).
nb::set set_copy(nb::handle iterable);

// `object.__new__(cls)` for a class whose instances `object` creates (no
// `__new__` of its own): a new instance, its `__init__` not run.
nb::object new_object(nb::handle cls);

// `abs(value)`.
inline nb::object absolute(nb::handle value) {
    PyObject *r = PyNumber_Absolute(value.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// `sequence[index]`.
inline nb::object item(nb::handle sequence, Py_ssize_t index) {
    PyObject *r = PySequence_GetItem(sequence.ptr(), index);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// `len(obj)`.
inline Py_ssize_t length(nb::handle obj) {
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

// `obj[key]` (a KeyError, IndexError, ... raises), dict fast path.
nb::object subscript(nb::handle obj, nb::handle key);

// `obj[key]`, or an invalid object when that is a KeyError.
nb::object item_if_present(nb::handle obj, nb::handle key);

// `obj[key] = value`, dict fast path.
void set_item(nb::handle obj, nb::handle key, nb::handle value);

// `sequence[start:stop]`.
inline nb::object slice(nb::handle sequence, Py_ssize_t start, Py_ssize_t stop) {
    PyObject *r = PySequence_GetSlice(sequence.ptr(), start, stop);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// `list(iterable)`: always a new list.
inline nb::list to_list(nb::handle iterable) {
    PyObject *r = PySequence_List(iterable.ptr());
    if (!r) throw nb::python_error();
    return nb::steal<nb::list>(r);
}

// The value itself when it is a list, else `list(iterable)`.
inline nb::list as_list(nb::handle iterable) {
    if (PyList_CheckExact(iterable.ptr())) return nb::borrow<nb::list>(iterable);
    return to_list(iterable);
}

// `callable(*args, **kwargs)` for a tuple of arguments and a dict of keyword
// arguments (an invalid handle for none).
inline nb::object call(nb::handle callable, nb::handle args, nb::handle kwargs) {
    PyObject *r = PyObject_Call(callable.ptr(), args.ptr(), kwargs.is_valid() ? kwargs.ptr() : nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// `callable(**kwargs)` for a dict of keyword arguments.
nb::object call_kw(nb::handle callable, nb::handle kwargs);

// `getattr(obj, name)`, or an invalid object when `obj` has no such attribute
// (an AttributeError); any other error raises.
nb::object attr_if_present(nb::handle obj, PyObject *name);
nb::object attr_if_present(nb::handle obj, const char *name);

// An interned str, kept for the life of the process.
PyObject *intern(const char *text);

// The interned str equal to `text`, an exact str: values repeated over many
// nodes (tag names read from a parse tree) then share one object.
nb::object interned(nb::handle text);

// `type(value).__name__`.
nb::str class_name(nb::handle value);

// `id(value)`.
nb::object ident(nb::handle value);

// `not text.strip()`: for a str, whether it holds white space only (Python's
// sense of it); anything else is asked for its own `strip()`.
bool is_blank(nb::handle text);

// Sets the Python error for a C++ exception that no code turned into one:
// the matching kind (MemoryError, TypeError for a failed conversion,
// IndexError, OverflowError, else RuntimeError) with a message of this
// system's own, never the C++ library's ("std::bad_alloc", "std::bad_cast").
// An exception that is not a std::exception is thrown on; one that is not a
// C++ exception at all (a null pointer) parks a thread the interpreter ends
// while it exits (core/blocking.hpp), else gives a SystemError. Called inside
// a catch handler only (it rethrows the exception being handled).
void set_error_from_cpp_exception(const std::exception_ptr &p);

// ------------------------------------------------------------- recursion --

// Held by each level of a recursive walk over nested values (copies,
// conversions, encoders). Past the interpreter's recursion limit, or when
// the thread's C stack is nearly used up (a host may raise the limit far
// beyond what the stack holds), it raises RecursionError as Python's own
// walks do: "maximum recursion depth exceeded" followed by `where`.
class RecursionGuard {
  public:
    explicit RecursionGuard(const char *where);
    ~RecursionGuard();
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
};

// ------------------------------------------------------------- descriptors --

// Marks a method as one that an abstract base declares, as
// `abc.abstractmethod` does: a class that does not override it cannot be
// instantiated; the function itself stays callable (`super().step()`).
nb::object abstract_method(nb::object method);
nb::object static_method(nb::handle fn);
nb::object class_method(nb::handle fn);
nb::object property(nb::handle fget, nb::handle fset = nb::none());

// ----------------------------------------------------------------- classes --

// Builds a real Python class: the namespace is filled from C++ and the class is
// created by the metaclass of its first base (type, ABCMeta, pydantic's model
// metaclass, ...), exactly as a class statement would. Every nanobind
// function given as a member (also inside a staticmethod, classmethod or
// property) becomes a toolkit function (core/function.hpp) with the class's
// qualified name and module, an inspectable signature and its docstring.
class ClassBuilder {
  public:
    ClassBuilder(nb::handle module, const char *name);

    ClassBuilder &base(nb::handle cls);
    ClassBuilder &doc(const char *text);
    ClassBuilder &attr(const char *name, nb::handle value);
    // Pydantic treats unknown class attributes as fields; its models get their
    // methods set after the class exists.
    ClassBuilder &methods_after_creation();

    template <class F, class... Extra>
    ClassBuilder &def(const char *name, F &&f, const Extra &...extra) {
        return method(name, nb::cpp_function(std::forward<F>(f), nb::is_method(), nb::name(name), extra...));
    }
    template <class F, class... Extra>
    ClassBuilder &def_abstract(const char *name, F &&f, const Extra &...extra) {
        return method(name, abstract_method(member_function(
                                nb::cpp_function(std::forward<F>(f), nb::is_method(), nb::name(name), extra...),
                                module_.attr("__name__"), name_)));
    }
    template <class F, class... Extra>
    ClassBuilder &def_static(const char *name, F &&f, const Extra &...extra) {
        return method(name, static_method(nb::cpp_function(std::forward<F>(f), nb::name(name), extra...)));
    }
    template <class F, class... Extra>
    ClassBuilder &def_classmethod(const char *name, F &&f, const Extra &...extra) {
        return method(name, class_method(nb::cpp_function(std::forward<F>(f), nb::name(name), extra...)));
    }
    template <class G>
    ClassBuilder &def_property_ro(const char *name, G &&getter) {
        return method(name, property(nb::cpp_function(std::forward<G>(getter), nb::is_method(), nb::name(name))));
    }
    ClassBuilder &method(const char *name, nb::handle value);

    // Pydantic field: annotation and optional default.
    ClassBuilder &field(const char *name, nb::handle annotation);
    ClassBuilder &field(const char *name, nb::handle annotation, nb::handle default_value);

    // Creates the class and sets it on the module under its name.
    nb::object build();

  private:
    nb::handle module_;
    std::string name_;
    std::vector<nb::object> bases_;
    nb::dict ns_;
    nb::dict annotations_;
    std::vector<std::pair<std::string, nb::object>> late_;
    bool late_methods_ = false;
};

// A string enumeration on the runtime's `enum.StrEnum`, members in order.
nb::object make_str_enum(nb::handle module, const char *name,
                         std::initializer_list<std::pair<const char *, const char *>> members);

// Sets names of an imported module on another module under the same names:
// the outside names a module imports, or the exports of a package.
void bind_names(nb::handle target, const char *module, std::initializer_list<const char *> names);

// One module of a package and the names that the package exports from it.
struct PackageExports {
    const char *module;
    std::initializer_list<const char *> names;
};

// Fills a package: its doc text, the names of every module given, each bound
// on first use (the module imported through `importlib.import_module` when
// the name is first read; a module given without names is itself bound
// under its last name), and `__all__` listing all the names in that order,
// or in `export_order` when one is given (a package whose export order is
// not the order given, or that also exports names it loads on first access
// itself); `export_order` must then list every name bound here. The
// package's initialiser imports nothing.
void init_package(nb::module_ &package, const char *doc, std::initializer_list<PackageExports> exports,
                  std::initializer_list<const char *> export_order = {});

// Sets up the private helper module (called once at extension import).
void init_toolkit(nb::module_ &private_module);

}  // namespace vt
