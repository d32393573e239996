/*
 * Wraps CPython C API calls so that module code sees owned nanobind objects and C++ exceptions. A
 * wrapper calls the API, checks its result, and on failure usually throws nb::python_error, which
 * picks up the error that the API left set; import_module and set_error_from_cpp_exception leave
 * the error set for a caller on the C side instead. Text crosses through two families of helpers,
 * one using surrogateescape and one using surrogatepass, and each encoder must be paired with its
 * own decoder. RecursionGuard shares per-thread stack bounds and a depth count across nested
 * walks, and ClassBuilder gathers a namespace that build() turns into a class.
 */
#include "core/py.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "core/blocking.hpp"
#include "core/extras.hpp"
#include "core/lazy.hpp"
#include "core/registry.hpp"

namespace vt {

PyObject *import_module(const char *name) noexcept {
    // As the import statement imports it, through `__import__` as the
    // builtins hold it then (a host's hook is seen): the import system takes
    // the module's lock, imports the packages above it, and waits for a
    // module that another thread is importing. A non-empty list of names to
    // import from the module makes `__import__` return the module itself,
    // not read back from sys.modules afterwards.
    static PyObject *const from_list = Py_BuildValue("(s)", "__name__");
    if (!from_list) return nullptr;
    // PyDict_GetItemString sets no error for a missing key, so the branch below has to set one
    // itself to keep the rule that nullptr comes with an error.
    PyObject *import_function = PyDict_GetItemString(PyEval_GetBuiltins(), "__import__");  // borrowed
    if (!import_function) {
        PyErr_SetString(PyExc_ImportError, "__import__ not found");
        return nullptr;
    }
    // Level 0 makes the import absolute. With an empty list of names, "collections.abc" would give
    // back the package collections instead of the submodule.
    return PyObject_CallFunction(import_function, "sOOOi", name, Py_None, Py_None, from_list, 0);
}

nb::object import(const char *name) {
    PyObject *mod = import_module(name);
    if (!mod) throw nb::python_error();
    return nb::steal(mod);
}

nb::object import_attr(const char *module, const char *name) { return import(module).attr(name); }

nb::object builtin(const char *name) {
    PyObject *builtins = PyEval_GetBuiltins();  // borrowed
    PyObject *obj = PyDict_GetItemString(builtins, name);
    // No Python error is set when the name is merely missing, so nb::python_error, which needs
    // one, cannot be thrown here.
    if (!obj) throw nb::attribute_error(name);
    return nb::borrow(obj);
}

std::string to_utf8(nb::handle obj) {
    if (PyUnicode_Check(obj.ptr())) {
        Py_ssize_t size = 0;
        const char *data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
        if (data) return std::string(data, static_cast<size_t>(size));
        // Only an encoding failure has a fallback; a MemoryError, for instance, goes on to the
        // caller.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
        // surrogateescape turns U+DC80 to U+DCFF back into the raw bytes 0x80 to 0xFF, so U+DCE9
        // becomes the single byte 0xE9 and the result need not be valid UTF-8. A surrogate outside
        // that range, such as U+D800, still fails and throws below.
        PyObject *bytes = PyUnicode_AsEncodedString(obj.ptr(), "utf-8", "surrogateescape");
        if (!bytes) throw nb::python_error();
        std::string out(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
        return out;
    }
    // nb::str makes a real str, so the second call takes the branch above and the recursion ends
    // there.
    return to_utf8(nb::str(obj));
}

nb::str str(std::string_view text) {
    // The reverse of to_utf8: a byte that does not decode, such as a stray 0xE9, becomes U+DCE9
    // instead of an error.
    PyObject *s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

// The view points either into the UTF-8 form cached in the str or into `storage`, so both must
// outlive it. Passing the same `storage` to another call can invalidate a view made earlier.
std::string_view utf8_of(nb::handle text, std::string &storage) {
    if (PyUnicode_Check(text.ptr())) {
        Py_ssize_t size = 0;
        if (const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
            return std::string_view(data, static_cast<size_t>(size));
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
    }
    return storage = to_utf8(text);
}

// Differs from utf8_of in how it encodes lone surrogates: each becomes its own three bytes, so
// U+DCE9 gives ED B3 A9 rather than the byte E9. These bytes go back through str_from_utf8, not
// through str.
std::string_view utf8_view(nb::handle text, std::string &storage) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_Check(text.ptr()) ? PyUnicode_AsUTF8AndSize(text.ptr(), &size) : nullptr;
    if (data) return std::string_view(data, static_cast<size_t>(size));
    // A null `data` has two causes: the value is not a str, with no error set, or the str could
    // not be encoded, with an error set. Only the second has something to clear.
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
    }
    // The str made from another kind of object is a temporary that dies on return, so its bytes
    // are copied to `storage` even when it is ordinary text.
    nb::object as_str = PyUnicode_Check(text.ptr()) ? nb::borrow(text) : nb::object(nb::str(text));
    PyObject *bytes = PyUnicode_AsEncodedString(as_str.ptr(), "utf-8", "surrogatepass");
    if (!bytes) throw nb::python_error();
    storage.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return storage;
}

nb::str str_from_utf8(std::string_view bytes) {
    // With surrogateescape, the bytes ED B3 A9 would come back as three separate escapes instead
    // of the one code point U+DCE9 they were made from.
    PyObject *s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

bool str_equals(nb::handle value, std::string_view text) {
    if (!PyUnicode_Check(value.ptr())) return false;
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) {
        // Lone surrogates: no UTF-8 text equals such a str.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
        return false;
    }
    // The comparison covers the full lengths, so an embedded NUL counts as a character and does
    // not end the text.
    return std::string_view(data, static_cast<size_t>(size)) == text;
}

std::string_view utf8(nb::handle text) {
    if (!PyUnicode_Check(text.ptr())) raise(PyExc_TypeError, cat("expected str, got ", to_utf8(class_name(text))));
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string_view(data, static_cast<size_t>(size));
}

nb::handle dict_value(nb::handle dict, nb::handle key) {
    if (!PyDict_Check(dict.ptr())) raise(PyExc_TypeError, cat("expected dict, got ", to_utf8(class_name(dict))));
    PyObject *v = PyDict_GetItemWithError(dict.ptr(), key.ptr());  // borrowed
    // A null result means either an absent key or a failed hash or comparison; only the error
    // indicator tells them apart.
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return nb::handle(v);
}

std::string error_text(const nb::python_error &e) { return plain_text(e.value()); }

std::optional<long long> small_int(nb::handle value) {
    // bool is a subclass of int, so PyLong_Check alone would let True through as 1.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) return std::nullopt;
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // For a value such as 2**63 the API returns -1, sets `overflow` and raises nothing, so this
    // test comes first. After it, -1 is either the real value or an error, which the next line
    // separates.
    if (overflow) return std::nullopt;
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    return n;
}

namespace {

// The file-system bytes of `path`, or nothing with the Python error set.
std::optional<std::string> fs_encode(nb::handle path) {
    PyObject *encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) return std::nullopt;
    // Takes over the new reference from the converter, so the bytes object is released on return,
    // after its content has been copied.
    nb::object bytes = nb::steal(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
}

}  // namespace

std::string fs_path(nb::handle path) {
    std::optional<std::string> encoded = fs_encode(path);
    if (!encoded) throw nb::python_error();
    return std::move(*encoded);
}

std::optional<std::string> fs_path_if_valid(nb::handle path) {
    std::optional<std::string> encoded = fs_encode(path);
    // fs_encode leaves the error set when it gives nothing. It has to be cleared before a normal
    // return, or a later API call would appear to have failed.
    if (!encoded) PyErr_Clear();
    return encoded;
}

nb::list list_of(const std::vector<nb::handle> &items) {
    PyObject *r = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!r) throw nb::python_error();
    // PyList_SET_ITEM steals a reference, while the handles in `items` are only borrowed, so each
    // item gains one first. Nothing in the loop can fail, so a half-filled list is never left
    // behind.
    for (size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(r, static_cast<Py_ssize_t>(i), items[i].inc_ref().ptr());
    return nb::steal<nb::list>(r);
}

nb::dict dict_copy(nb::handle dict) {
    PyObject *r = PyDict_Copy(dict.ptr());
    if (!r) throw nb::python_error();
    return nb::steal<nb::dict>(r);
}

void del_item(nb::handle dict, nb::handle key) {
    if (PyDict_DelItem(dict.ptr(), key.ptr()) < 0) throw nb::python_error();
}

nb::set set_copy(nb::handle iterable) {
    PyObject *r = PySet_New(iterable.ptr());
    if (!r) throw nb::python_error();
    return nb::steal<nb::set>(r);
}

nb::object new_object(nb::handle cls) {
    if (!PyType_Check(cls.ptr())) raise(PyExc_TypeError, "object.__new__(X): X is not a type object");
    auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    // A type with its own tp_new may set up state there that object's version would skip, so such
    // a type is refused rather than returned half built.
    if (type->tp_new != PyBaseObject_Type.tp_new)
        raise(PyExc_TypeError, cat("object.__new__(", type->tp_name, ") is not safe"));
    // The empty argument tuple is made once and kept for later calls. object's tp_new still
    // refuses a class that has abstract methods left.
    static PyObject *const empty = PyTuple_New(0);
    PyObject *r = PyBaseObject_Type.tp_new(type, empty, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

std::string plain_text(nb::handle value) { return to_utf8(nb::str(value)); }
std::string quoted(nb::handle value) { return to_utf8(nb::repr(value)); }

nb::object get_item(nb::handle mapping, const char *key, nb::handle fallback) {
    // Only an exact dict takes the direct lookup; a dict subclass goes to its own `get` below, so
    // an override is honoured.
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject *v = PyDict_GetItemString(mapping.ptr(), key);  // borrowed
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::borrow(fallback);
    }
    return mapping.attr("get")(key, fallback);
}

nb::object get_item(nb::handle mapping, nb::handle key, nb::handle fallback) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject *v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());  // borrowed
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::borrow(fallback);
    }
    return mapping.attr("get")(key, fallback);
}

nb::object subscript(nb::handle obj, nb::handle key) {
    // The exact check matters for subclasses with `__missing__`: a defaultdict must reach
    // PyObject_GetItem below to create its default.
    if (PyDict_CheckExact(obj.ptr())) {
        PyObject *v = PyDict_GetItemWithError(obj.ptr(), key.ptr());  // borrowed
        if (v) return nb::borrow(v);
        if (!PyErr_Occurred()) {
            // KeyError(key), as the dict itself raises it (a tuple key too).
            PyObject *args = PyTuple_Pack(1, key.ptr());
            if (args) {
                // PyErr_SetObject spreads a tuple value over the exception's arguments. The key
                // (1, 2) set bare would give KeyError(1, 2); wrapped in a one-item tuple it gives
                // KeyError((1, 2)).
                PyErr_SetObject(PyExc_KeyError, args);
                Py_DECREF(args);
            }
        }
        throw nb::python_error();
    }
    PyObject *r = PyObject_GetItem(obj.ptr(), key.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object item_if_present(nb::handle obj, nb::handle key) {
    if (PyDict_CheckExact(obj.ptr())) {
        PyObject *v = PyDict_GetItemWithError(obj.ptr(), key.ptr());  // borrowed
        if (!v && PyErr_Occurred()) throw nb::python_error();
        return v ? nb::borrow(v) : nb::object();
    }
    PyObject *r = PyObject_GetItem(obj.ptr(), key.ptr());
    if (r) return nb::steal(r);
    // Only KeyError means absent. An index past the end of a list raises IndexError, which is
    // thrown on.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

void set_item(nb::handle obj, nb::handle key, nb::handle value) {
    // A dict subclass takes the general path, so its own `__setitem__` runs.
    int r = PyDict_CheckExact(obj.ptr()) ? PyDict_SetItem(obj.ptr(), key.ptr(), value.ptr())
                                         : PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr());
    if (r < 0) throw nb::python_error();
}

nb::object kwarg(nb::handle kwargs, nb::handle key) {
    if (!kwargs.is_valid() || kwargs.is_none()) return nb::object();
    // Unlike get_item, this test accepts dict subclasses, so their own `get` is not consulted;
    // only other mappings are asked through `get`.
    if (!PyDict_Check(kwargs.ptr())) {
        // A fresh object serves as the fallback because nothing in the mapping can be identical to
        // it. None would not do, as it may be a value the caller passed.
        nb::object missing = nb::steal(PyBaseObject_Type.tp_alloc(&PyBaseObject_Type, 0));
        nb::object v = kwargs.attr("get")(key, missing);
        return v.is(missing) ? nb::object() : v;
    }
    PyObject *v = PyDict_GetItemWithError(kwargs.ptr(), key.ptr());  // borrowed
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v ? nb::borrow(v) : nb::object();
}

nb::object kwarg(nb::handle kwargs, nb::handle key, nb::handle fallback) {
    nb::object v = kwarg(kwargs, key);
    // The fallback replaces only an absent option; one passed explicitly as None is returned as
    // None.
    return v.is_valid() ? v : nb::borrow(fallback);
}

nb::object kwarg(nb::handle kwargs, const char *key) { return kwarg(kwargs, nb::str(key)); }
nb::object kwarg(nb::handle kwargs, const char *key, nb::handle fallback) {
    return kwarg(kwargs, nb::str(key), fallback);
}

bool has_key(nb::handle mapping, const char *key) {
    nb::str k(key);
    // Both calls answer 1 for present, 0 for absent and -1 for an error, so the checks below serve
    // either path.
    int r = PyDict_Check(mapping.ptr()) ? PyDict_Contains(mapping.ptr(), k.ptr())
                                        : PySequence_Contains(mapping.ptr(), k.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

void raise(nb::handle exc_type, const std::string &message) {
    // Going through `str` keeps message bytes that are not valid UTF-8, such as those from a file
    // name, as surrogate escapes; PyErr_SetString would fail to decode them.
    PyErr_SetObject(exc_type.ptr(), str(message).ptr());
    throw nb::python_error();
}

void raise_instance(nb::handle exc) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    throw nb::python_error();
}

void raise_from(nb::handle exc_type, const std::string &message, nb::python_error &cause) {
    raise_from(exc_type, message, cause.value());
}

void raise_from(nb::handle exc_type, const std::string &message, nb::handle cause) {
    raise_instance(chained_error(exc_type, message, cause));
}

nb::object chained_error(nb::handle exc_type, const std::string &message, nb::handle cause) {
    // The exception is instantiated here, not left to PyErr_SetObject, because set_cause needs an
    // instance to attach the cause to.
    nb::object error = exc_type(str(message));
    set_cause(error, cause);
    return error;
}

void set_cause(nb::handle error, nb::handle cause) {
    nb::object cause_value = nb::borrow(cause);
    PyException_SetCause(error.ptr(), cause_value.inc_ref().ptr());  // steals the reference
    // This setter steals a reference too, so the cause gains one for each of the two calls. With a
    // single increment it would be released once too often.
    PyException_SetContext(error.ptr(), cause_value.inc_ref().ptr());
}

void raise_os_error(nb::handle filename) {
    // Reads errno, so nothing that may change it can run between the failed system call and this
    // one. The value picks the subclass: ENOENT gives FileNotFoundError.
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw nb::python_error();
}

// --------------------------------------------------------- object protocol --

nb::object call_kw(nb::handle callable, nb::handle kwargs) {
    // PyObject_Call requires a tuple of positional arguments even when there are none.
    nb::object empty = nb::steal(PyTuple_New(0));
    if (!empty) throw nb::python_error();
    return call(callable, empty, kwargs);
}

nb::object attr_if_present(nb::handle obj, PyObject *name) {
    PyObject *value = PyObject_GetAttr(obj.ptr(), name);
    if (value) return nb::steal(value);
    // An AttributeError raised inside a property getter also counts as absent, since it cannot be
    // told from a missing attribute here.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

nb::object attr_if_present(nb::handle obj, const char *name) {
    PyObject *value = PyObject_GetAttrString(obj.ptr(), name);
    if (value) return nb::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

PyObject *intern(const char *text) {
    PyObject *s = PyUnicode_InternFromString(text);
    if (!s) throw nb::python_error();
    return s;
}

nb::object interned(nb::handle text) {
    // PyUnicode_InternInPlace may swap the pointer for an equal str that is already interned,
    // giving up the old reference and supplying one to the new. It therefore needs a reference of
    // its own, which release() hands over.
    PyObject *s = nb::borrow(text).release().ptr();
    PyUnicode_InternInPlace(&s);
    return nb::steal(s);
}

bool is_mapping(nb::handle obj) {
    if (PyDict_Check(obj.ptr())) return true;
    return is_instance(obj, import_attr("collections.abc", "Mapping"));
}

std::vector<nb::object> unpack(nb::handle iterable, size_t count) {
    nb::iterator iterator;
    try {
        iterator = nb::iter(iterable);
    } catch (nb::python_error &) {
        raise(PyExc_TypeError, cat("cannot unpack non-iterable ", to_utf8(class_name(iterable)), " object"));
    }
    std::vector<nb::object> values;
    values.reserve(count);
    for (nb::handle next : iterator) {
        // Tested before the item is stored, so an endless iterator stops at the first surplus
        // value: with a count of 2, the third item raises.
        if (values.size() == count)
            raise(PyExc_ValueError, cat("too many values to unpack (expected ", std::to_string(count), ")"));
        values.push_back(nb::borrow(next));
    }
    if (values.size() < count)
        raise(PyExc_ValueError, cat("not enough values to unpack (expected ", std::to_string(count), ", got ",
                                    std::to_string(values.size()), ")"));
    return values;
}

nb::str class_name(nb::handle value) {
    PyObject *name = PyType_GetName(Py_TYPE(value.ptr()));
    if (!name) throw nb::python_error();
    return nb::steal<nb::str>(name);
}

nb::object ident(nb::handle value) {
    PyObject *id = PyLong_FromVoidPtr(value.ptr());
    if (!id) throw nb::python_error();
    return nb::steal(id);
}

bool is_blank(nb::handle text) {
    PyObject *s = text.ptr();
    if (!PyUnicode_Check(s)) return !truthy(text.attr("strip")());
    // Reads the code points in place, without the new string that strip() could create. The loop
    // ends at the first character that is not white space, and an empty str falls through to true.
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i))) return false;
    return true;
}

void set_error_from_cpp_exception(const std::exception_ptr &p) {
    if (!p) {
        // Not a C++ exception: the interpreter ending a daemon thread while it
        // exits (the thread stays parked), or another language's unwinding.
        park_if_thread_ended();
        PyErr_SetString(PyExc_SystemError, "an exception of another language reached vorn_tavrine");
        return;
    }
    try {
        // Rethrowing lets the handlers sort the exception by its type. std::exception must stay
        // last, because it is a base of the others and would catch them first.
        std::rethrow_exception(p);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::length_error &) {
        PyErr_SetString(PyExc_MemoryError, "a value is too large to hold in memory");
    } catch (const std::bad_cast &) {
        PyErr_SetString(PyExc_TypeError, "a value has a type or a size that the operation cannot take");
    } catch (const std::out_of_range &) {
        PyErr_SetString(PyExc_IndexError, "an index is out of range");
    } catch (const std::overflow_error &) {
        PyErr_SetString(PyExc_OverflowError, "a number is too large for the operation");
    } catch (const std::exception &) {
        PyErr_SetString(PyExc_RuntimeError, "internal error in vorn_tavrine");
    }
}

// -------------------------------------------------------------- recursion --

namespace {

constexpr size_t kStackReserve = 256 * 1024;

// This thread's stack as the threads library reports it: its top, and the
// lowest address a walk may reach before it stops, with room left for the
// Python code that a walk's callbacks run (none known: both 0).
struct StackBounds {
    // The stack grows down from `top` towards `floor`. With both at 0 no address is below the
    // floor, so the stack test never fires and only the interpreter's own limit applies.
    uintptr_t top = 0, floor = 0;
};

StackBounds read_stack_bounds() {
    pthread_attr_t attr;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
    // A failure is recorded in `low` rather than returned at once, so the attributes are still
    // destroyed on the next line.
    if (pthread_attr_getstack(&attr, &low, &size) != 0) low = nullptr;
    pthread_attr_destroy(&attr);
    if (!low || size == 0) return {};
    const uintptr_t bottom = reinterpret_cast<uintptr_t>(low);
    // An 8 MiB stack keeps 256 KiB in reserve. A 128 KiB stack keeps half, 64 KiB; the full
    // reserve would put the floor above its top and refuse every walk.
    return {bottom + size, bottom + std::min(kStackReserve, size / 2)};
}

// A library can shrink the main thread's stack after the bounds were first
// read: a Java VM started in the process fences it at its own thread stack
// size with guard pages, far above where the process's limit would put the
// floor. The bounds are read again once per outermost walk that reaches
// twice the reserve below the top, so a deep walk stops above such a fence.
thread_local StackBounds stack_bounds = read_stack_bounds();
// The number of live guards on this thread; zero means that the next guard starts an outermost
// walk.
thread_local unsigned walk_depth = 0;
thread_local bool bounds_read_this_walk = false;

bool stack_nearly_used(uintptr_t at) {
    // The outermost guard calls this before it raises the depth, so zero here marks the start of a
    // new walk, which may read the bounds afresh.
    if (walk_depth == 0) bounds_read_this_walk = false;
    // The first size test keeps the unsigned subtraction from wrapping round when the bounds are
    // unknown or the stack is small. On a larger stack, the first guard more than 512 KiB below
    // the top triggers the single new reading.
    if (!bounds_read_this_walk && stack_bounds.top > 2 * kStackReserve && at < stack_bounds.top - 2 * kStackReserve) {
        stack_bounds = read_stack_bounds();
        bounds_read_this_walk = true;
    }
    return at < stack_bounds.floor;
}

}  // namespace

RecursionGuard::RecursionGuard(const char *where) {
    if (Py_EnterRecursiveCall(where)) throw nb::python_error();
    char probe;
    // The address of a local variable stands for the current stack position.
    if (stack_nearly_used(reinterpret_cast<uintptr_t>(&probe))) {
        // A constructor that throws never gets its destructor run, so the level entered above has
        // to be left here.
        Py_LeaveRecursiveCall();
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        throw nb::python_error();
    }
    // Raised last, so the count includes only guards that were fully built, the same ones whose
    // destructors lower it.
    ++walk_depth;
}

RecursionGuard::~RecursionGuard() {
    --walk_depth;
    Py_LeaveRecursiveCall();
}

// ------------------------------------------------------------- descriptors --

nb::object abstract_method(nb::object method) {
    // ABCMeta reads this flag from the namespace while it creates the class, so it has to be set
    // before build() runs.
    nb::setattr(method, "__isabstractmethod__", nb::handle(Py_True));
    return method;
}

nb::object static_method(nb::handle fn) {
    PyObject *sm = PyStaticMethod_New(fn.ptr());
    if (!sm) throw nb::python_error();
    return nb::steal(sm);
}

nb::object class_method(nb::handle fn) {
    PyObject *cm = PyClassMethod_New(fn.ptr());
    if (!cm) throw nb::python_error();
    return nb::steal(cm);
}

nb::object property(nb::handle fget, nb::handle fset) { return builtin("property")(fget, fset); }

void init_toolkit(nb::module_ &priv) {
    init_functions(priv);
    init_extras(priv);
}

// ----------------------------------------------------------------- classes --

ClassBuilder::ClassBuilder(nb::handle module, const char *name) : module_(module), name_(name) {
    // A class statement puts these two entries in the namespace. Without them, type would take the
    // module name from whatever Python frame is running. The module is held only as a borrowed
    // handle and must outlive the builder.
    ns_["__module__"] = module.attr("__name__");
    ns_["__qualname__"] = nb::str(name);
}

ClassBuilder &ClassBuilder::base(nb::handle cls) {
    // The order of calls is the order of the bases, and so shapes the method resolution order as
    // well as the choice of metaclass.
    bases_.push_back(nb::borrow(cls));
    return *this;
}

ClassBuilder &ClassBuilder::doc(const char *text) {
    ns_["__doc__"] = nb::str(text);
    return *this;
}

ClassBuilder &ClassBuilder::attr(const char *name, nb::handle value) {
    ns_[name] = value;
    return *this;
}

ClassBuilder &ClassBuilder::methods_after_creation() {
    // Affects only methods added from here on; those already in the namespace stay there, so this
    // belongs before the first method.
    late_methods_ = true;
    return *this;
}

ClassBuilder &ClassBuilder::method(const char *name, nb::handle value) {
    nb::object member = member_function(value, module_.attr("__name__"), name_);
    if (late_methods_)
        late_.emplace_back(name, member);
    else
        ns_[name] = member;
    return *this;
}

ClassBuilder &ClassBuilder::field(const char *name, nb::handle annotation) {
    annotations_[name] = annotation;
    return *this;
}

ClassBuilder &ClassBuilder::field(const char *name, nb::handle annotation, nb::handle default_value) {
    annotations_[name] = annotation;
    // A default goes into the namespace under the field's name, beside its annotation, as `name:
    // type = value` does in a class body.
    ns_[name] = default_value;
    return *this;
}

nb::object ClassBuilder::build() {
    if (nb::len(annotations_) > 0) ns_["__annotations__"] = annotations_;
    nb::list bases;
    for (auto &b : bases_) bases.append(b);
    nb::tuple bases_tuple = nb::tuple(bases);
    // With no base the metaclass is type; with an ABC as the first base it is ABCMeta.
    nb::handle meta = bases_.empty() ? nb::handle(reinterpret_cast<PyObject *>(&PyType_Type))
                                     : nb::handle(reinterpret_cast<PyObject *>(Py_TYPE(bases_.front().ptr())));
    // type copies the namespace when it creates the class, so later changes to `ns_` would not
    // reach it. That is why the late methods are set on the class itself.
    nb::object cls = meta(nb::str(name_.c_str()), bases_tuple, ns_);
    for (auto &[n, v] : late_) nb::setattr(cls, n.c_str(), v);
    // Comes after the late methods so that they are visited too. The loop walks the live class
    // dict, so nothing may be added to or removed from the class while it runs.
    for (nb::handle member : cls.attr("__dict__").attr("values")()) set_owner(member, cls);
    nb::setattr(module_, name_.c_str(), cls);
    return cls;
}

nb::object make_str_enum(nb::handle module, const char *name,
                         std::initializer_list<std::pair<const char *, const char *>> members) {
    nb::list items;
    for (auto &[member, value] : members) items.append(nb::make_tuple(member, value));
    // The enum is created by a call, not a class statement, so its module and qualified name are
    // passed explicitly; pickling members by reference depends on them.
    nb::object cls = import_attr("enum", "StrEnum")(name, items, nb::arg("module") = module.attr("__name__"),
                                                    nb::arg("qualname") = name);
    nb::setattr(module, name, cls);
    return cls;
}

void bind_names(nb::handle target, const char *module, std::initializer_list<const char *> names) {
    nb::object mod = import(module);
    // The values are read once, now: a name replaced later in the source module is not seen
    // through `target`.
    for (const char *n : names) nb::setattr(target, n, mod.attr(n));
}

void init_package(nb::module_ &package, const char *doc, std::initializer_list<PackageExports> exports,
                  std::initializer_list<const char *> export_order) {
    package.doc() = doc;
    nb::list all;
    // Every name is bound on first use, through `importlib.import_module` as
    // it stands then: the package's initialiser imports nothing, so a thread
    // that holds the package's import lock never waits for another thread's
    // module (which may wait for the package, a cycle). An export without
    // names is the module itself, under its last name.
    for (const PackageExports &e : exports) {
        if (e.names.size() == 0) {
            std::string_view path(e.module);
            // For "a.b.c" rfind gives 3, so the substring from 4 is "c". Without a dot rfind gives
            // npos, which wraps to 0 when 1 is added, and the whole name is kept.
            std::string last(path.substr(path.rfind('.') + 1));
            // A null attribute name stands for the module itself.
            bind_export_lazily(package, last.c_str(), e.module, nullptr);
            all.append(nb::str(last.c_str()));
        }
        for (const char *n : e.names) {
            bind_export_lazily(package, n, e.module, n);
            all.append(nb::str(n));
        }
    }
    // The check runs one way only: a bound name missing from the order is an error, while extra
    // names in the order are kept in `__all__`.
    if (export_order.size() > 0) {
        nb::list ordered;
        for (const char *n : export_order) ordered.append(nb::str(n));
        for (nb::handle n : all)
            if (!contains(ordered, n))
                raise(PyExc_RuntimeError,
                      cat("the export order of ", plain_text(package.attr("__name__")), " leaves out ", plain_text(n)));
        all = ordered;
    }
    nb::setattr(package, "__all__", all);
}

}  // namespace vt
