/*
 * Turns a Python value into JSON text by walking it recursively and appending to one string.
 * `dumps` makes a fresh Writer for its call; `value` chooses the form by type and hands containers
 * to `sequence` and `mapping`, which call it back one level deeper. The set of open containers is
 * shared by the whole walk and catches cycles. Failures leave as C++ exceptions, and the partly
 * written text goes with the local string of `dumps`.
 */
#include "core/json.hpp"

#include <limits>
#include <unordered_set>

#include "core/py.hpp"
#include "core/text.hpp"

namespace vt::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string &out, uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

void append_utf8(std::string &out, uint32_t cp) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(put_utf8(bytes, cp) - bytes));
}

// The non-finite values come first because Python's repr spells them nan, inf and -inf. The flag
// keeps a whole number recognisable as a float: 1.0 gives "1.0", not "1".
std::string float_repr(double d) {
    if (d != d) return "NaN";
    if (d == std::numeric_limits<double>::infinity()) return "Infinity";
    if (d == -std::numeric_limits<double>::infinity()) return "-Infinity";
    char *buf = PyOS_double_to_string(d, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!buf) throw nb::python_error();
    std::string s(buf);
    PyMem_Free(buf);
    return s;
}

// `key, value = item`, with the errors of Python's unpacking.
std::pair<nb::object, nb::object> unpack_pair(nb::handle item) {
    PyObject *o = item.ptr();
    if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) == 2)
        return {nb::borrow(PyTuple_GET_ITEM(o, 0)), nb::borrow(PyTuple_GET_ITEM(o, 1))};
    PyObject *iter = PyObject_GetIter(o);
    if (!iter) {
        // Only a type that offers no iteration at all gets the reworded message; a TypeError
        // raised inside an object's own `__iter__` passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(o)->tp_iter && !PySequence_Check(o)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %U object", class_name(item).ptr());
        }
        throw nb::python_error();
    }
    nb::object it = nb::steal(iter);
    nb::object parts[2];
    for (int i = 0; i < 2; ++i) {
        PyObject *next = PyIter_Next(iter);
        if (!next) {
            // A null from PyIter_Next means either the end or an error, so the error indicator
            // decides; at the end, `i` is the number of items received.
            if (PyErr_Occurred()) throw nb::python_error();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw nb::python_error();
        }
        parts[i] = nb::steal(next);
    }
    PyObject *extra = PyIter_Next(iter);
    if (extra) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw nb::python_error();
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return {std::move(parts[0]), std::move(parts[1])};
}

class Writer {
  public:
    Writer(std::string &out, const DumpOptions &opt) : out_(out), opt_(opt) {}

    // The order of the tests matters: bool is a subclass of int, so True and False must be caught
    // before PyLong_Check. `level` counts the enclosing containers and serves only the
    // indentation.
    void value(nb::handle v, int level) {
        PyObject *o = v.ptr();
        if (PyUnicode_Check(o)) return append_string(out_, v, opt_.ensure_ascii);
        if (o == Py_None) return out_ += "null", void();
        if (o == Py_True) return out_ += "true", void();
        if (o == Py_False) return out_ += "false", void();
        if (PyLong_Check(o)) {
            // Calling int's own repr bypasses an override in a subclass, so an IntEnum member is
            // written as its number.
            PyObject *r = PyLong_Type.tp_repr(o);
            if (!r) throw nb::python_error();
            nb::object s = nb::steal(r);
            out_ += nb::borrow<nb::str>(s).c_str();
            return;
        }
        if (PyFloat_Check(o)) return out_ += float_repr(PyFloat_AS_DOUBLE(o)), void();
        if (PyList_Check(o) || PyTuple_Check(o)) return sequence(v, level);
        if (PyDict_Check(o)) return mapping(v, level);
        PyErr_Format(PyExc_TypeError, "Object of type %U is not JSON serializable", class_name(o).ptr());
        throw nb::python_error();
    }

  private:
    // With an indent, a line break follows the comma, so a blank there would trail on the line.
    const char *item_separator() const { return opt_.indent >= 0 || opt_.compact ? "," : ", "; }

    // Indent 2 at level 3 gives six blanks; indent 0 gives the line break alone. A negative indent
    // would wrap in the cast, so callers test for it first.
    void newline(int level) {
        out_ += '\n';
        out_.append(static_cast<size_t>(opt_.indent) * static_cast<size_t>(level), ' ');
    }

    // Containers are erased again when they close, so the same list may appear twice side by side
    // but not inside itself. After an exception the entries stay, which is why a writer serves one
    // walk only.
    void enter(PyObject *o) {
        if (!seen_.insert(o).second) throw nb::value_error("Circular reference detected");
    }

    void sequence(nb::handle v, int level) {
        PyObject *o = v.ptr();
        nb::object fast = nb::steal(PySequence_Fast(o, ""));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        // An empty sequence stays [] even with an indent, without a line break inside.
        if (n == 0) return out_ += "[]", void();
        RecursionGuard nesting(" while encoding a JSON object");
        enter(o);
        out_ += '[';
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i) out_ += item_separator();
            if (opt_.indent >= 0) newline(level + 1);
            value(PySequence_Fast_GET_ITEM(fast.ptr(), i), level + 1);
        }
        if (opt_.indent >= 0) newline(level);
        out_ += ']';
        seen_.erase(o);
    }

    // Strings return early because `append_string` adds its own quotes. Other keys become quoted
    // text: 1.0 gives "1.0" and None gives "null". As in `value`, the bool tests must precede the
    // int test.
    void key(nb::handle k) {
        PyObject *o = k.ptr();
        if (PyUnicode_Check(o)) return append_string(out_, k, opt_.ensure_ascii);
        out_ += '"';
        if (o == Py_True)
            out_ += "true";
        else if (o == Py_False)
            out_ += "false";
        else if (o == Py_None)
            out_ += "null";
        else if (PyFloat_Check(o))
            out_ += float_repr(PyFloat_AS_DOUBLE(o));
        else if (PyLong_Check(o)) {
            nb::object s = nb::steal(PyLong_Type.tp_repr(o));
            if (!s) throw nb::python_error();
            out_ += nb::borrow<nb::str>(s).c_str();
        } else {
            PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %U", class_name(o).ptr());
            throw nb::python_error();
        }
        out_ += '"';
    }

    void mapping(nb::handle v, int level) {
        PyObject *o = v.ptr();
        const bool exact = PyDict_CheckExact(o);
        // A subclass is empty as `not value` tells (its own length).
        if (exact ? PyDict_GET_SIZE(o) == 0 : !truthy(v)) return out_ += "{}", void();
        RecursionGuard nesting(" while encoding a JSON object");
        enter(o);
        out_ += '{';
        bool first = true;
        // Iterate over a snapshot of the items so that a callback cannot
        // mutate the dict under us. Subclasses (OrderedDict) give their
        // items in their own order.
        PyObject *snapshot = exact ? PyDict_Items(o) : PyMapping_Items(o);
        if (!snapshot) throw nb::python_error();
        nb::list items = nb::steal<nb::list>(snapshot);
        // Sorting sees the original keys, not their text: 9 comes before 10, and keys that cannot
        // be compared, such as 1 and "a", raise a TypeError.
        if (opt_.sort_keys && PyList_Sort(items.ptr()) < 0) throw nb::python_error();
        for (nb::handle item : items) {
            if (!first) out_ += item_separator();
            first = false;
            if (opt_.indent >= 0) newline(level + 1);
            // A subclass's `items()` may yield any pair-like value; it is
            // unpacked as `for key, value in items` unpacks it.
            auto [k, item_value] = unpack_pair(item);
            key(k);
            out_ += opt_.compact ? ":" : ": ";
            value(item_value, level + 1);
        }
        if (opt_.indent >= 0) newline(level);
        out_ += '}';
        seen_.erase(o);
    }

    std::string &out_;
    const DumpOptions &opt_;
    std::unordered_set<PyObject *> seen_;
};

}  // namespace

void append_string(std::string &out, nb::handle text, bool ensure_ascii) {
    PyObject *s = text.ptr();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    out += '"';
    for (Py_ssize_t i = 0; i < n; ++i) {
        const uint32_t c = PyUnicode_READ(kind, data, i);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (c < 0x20) {
            append_u_escape(out, c);
        } else if (c < 0x7F) {
            out += static_cast<char>(c);
        } else if (!ensure_ascii) {
            // Surrogates have no UTF-8 form; with `ensure_ascii` they are written as a plain
            // escape by the next branch instead.
            if (c >= 0xD800 && c <= 0xDFFF) throw nb::value_error("lone surrogate cannot be encoded as UTF-8");
            append_utf8(out, c);
        } else if (c < 0x10000) {
            append_u_escape(out, c);
        } else {
            const uint32_t v = c - 0x10000;
            append_u_escape(out, 0xD800 | (v >> 10));
            append_u_escape(out, 0xDC00 | (v & 0x3FF));
        }
    }
    out += '"';
}

std::string dumps(nb::handle value, const DumpOptions &options) {
    std::string out;
    Writer(out, options).value(value, 0);
    return out;
}

}  // namespace vt::json
