// Small helpers shared by the structured-element chunker and its enrichers:
// reading keys of an open metadata record without raising for absent ones,
// and UTF-8 views of Python strings.
#pragma once
#include <nanobind/nanobind.h>

#include "core/py.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nb = nanobind;

namespace vt::chunker::detail {

// The value under `key` in an element's metadata record, or a null object when
// the record does not hold the key (a presence test, like `hasattr`). Reads the
// record's extra keys and declared fields directly; any other object goes
// through attribute lookup.
inline nb::object meta_get(nb::handle metadata, nb::handle key) {
    static PyObject *extra_name = PyUnicode_InternFromString("__pydantic_extra__");
    static PyObject *dict_name = PyUnicode_InternFromString("__dict__");
    PyObject *extra = PyObject_GetAttr(metadata.ptr(), extra_name);
    if (!extra) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return attr_if_present(metadata, key.ptr());
    }
    nb::object extra_obj = nb::steal(extra);
    if (PyDict_Check(extra)) {
        PyObject *value = PyDict_GetItemWithError(extra, key.ptr());
        if (value) return nb::borrow(value);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    PyObject *fields = PyObject_GetAttr(metadata.ptr(), dict_name);
    if (!fields) throw nb::python_error();
    nb::object fields_obj = nb::steal(fields);
    if (PyDict_Check(fields)) {
        PyObject *value = PyDict_GetItemWithError(fields, key.ptr());
        if (value) return nb::borrow(value);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return nb::object();
}

// The value under `key`, or `fallback` when absent.
inline nb::object meta_get_or(nb::handle metadata, nb::handle key, nb::handle fallback) {
    nb::object value = meta_get(metadata, key);
    return value.is_valid() ? value : nb::borrow(fallback);
}

// The `ElementMetadata` class, and whether its records keep extra keys with
// plain assignment (extra keys allowed, no validation on assignment, not
// frozen): then `meta_set` and `meta_deep_copy` below do exactly what the
// record's own `__setattr__` and deep copy do, without their Python overhead.
struct PlainMetadataClass {
    PyObject *cls = nullptr;
    bool plain = false;
    // key -> whether it is a plain extra key (not a declared field, class
    // variable or class attribute, and not private)
    PyObject *extra_key_cache = nullptr;
};

inline const PlainMetadataClass &plain_metadata_class() {
    static const PlainMetadataClass info = [] {
        PlainMetadataClass out;
        nb::object cls = nb::module_::import_("vorn_tavrine.model.element_metadata").attr("ElementMetadata");
        out.cls = cls.inc_ref().ptr();
        nb::object config = cls.attr("model_config");
        auto setting = [&](const char *name) { return nb::object(config.attr("get")(name)); };
        out.plain = setting("extra").equal(nb::str("allow")) && !PyObject_IsTrue(setting("validate_assignment").ptr()) &&
                    !PyObject_IsTrue(setting("frozen").ptr());
        out.extra_key_cache = PyDict_New();
        return out;
    }();
    return info;
}

inline bool is_plain_extra_key(const PlainMetadataClass &info, PyObject *key) {
    PyObject *cached = PyDict_GetItemWithError(info.extra_key_cache, key);
    if (cached) return cached == Py_True;
    if (PyErr_Occurred()) throw nb::python_error();
    bool plain = PyUnicode_GET_LENGTH(key) > 0 && PyUnicode_READ_CHAR(key, 0) != '_';
    if (plain) {
        nb::handle cls(info.cls);
        auto holds = [&](const char *name) {
            nb::object container = cls.attr(name);
            int r = PySequence_Contains(container.ptr(), key);
            if (r < 0) throw nb::python_error();
            return r == 1;
        };
        plain = !holds("__pydantic_fields__") && !holds("__class_vars__") && !PyObject_HasAttr(info.cls, key);
    }
    if (PyDict_SetItem(info.extra_key_cache, key, plain ? Py_True : Py_False) < 0) throw nb::python_error();
    return plain;
}

inline bool is_plain_metadata(nb::handle metadata) {
    const PlainMetadataClass &info = plain_metadata_class();
    return info.plain && reinterpret_cast<PyObject *>(Py_TYPE(metadata.ptr())) == info.cls;
}

// `setattr(metadata, key, value)`. For a plain `ElementMetadata` and a plain
// extra key, that is: store the value among the extra keys and mark the key
// as set.
inline void meta_set(nb::handle metadata, nb::handle key, nb::handle value) {
    static PyObject *extra_name = PyUnicode_InternFromString("__pydantic_extra__");
    static PyObject *fields_set_name = PyUnicode_InternFromString("__pydantic_fields_set__");
    if (is_plain_metadata(metadata) && PyUnicode_CheckExact(key.ptr()) &&
        is_plain_extra_key(plain_metadata_class(), key.ptr())) {
        nb::object extra = nb::steal(PyObject_GetAttr(metadata.ptr(), extra_name));
        if (!extra.is_valid()) throw nb::python_error();
        nb::object fields_set = nb::steal(PyObject_GetAttr(metadata.ptr(), fields_set_name));
        if (!fields_set.is_valid()) throw nb::python_error();
        if (PyDict_Check(extra.ptr()) && PySet_Check(fields_set.ptr())) {
            if (PyDict_SetItem(extra.ptr(), key.ptr(), value.ptr()) < 0 || PySet_Add(fields_set.ptr(), key.ptr()) < 0)
                throw nb::python_error();
            return;
        }
    }
    if (PyObject_SetAttr(metadata.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

// `copy.deepcopy(value)` for the values metadata holds: lists and dictionaries
// (exact types, aliasing and cycles kept through a memo as deepcopy keeps
// them) of strings, numbers, booleans, None and bytes, which are shared as
// deepcopy shares them. Any other value, at any depth, is copied by the
// `deepcopy` callable given (the standard library's).
class DeepCopier {
  public:
    explicit DeepCopier(nb::handle deepcopy) : deepcopy_(deepcopy) {}

    nb::object operator()(nb::handle value) {
        std::optional<nb::object> copied = try_copy(value);
        return copied ? *copied : nb::object(deepcopy_(value));
    }

    // The copy, or nothing when the value holds something else than lists,
    // dictionaries and atoms.
    std::optional<nb::object> try_copy(nb::handle value) {
        memo_.clear();
        try {
            nb::object out = copy(value.ptr());
            memo_.clear();
            return out;
        } catch (const Unsupported &) {
            memo_.clear();
            return std::nullopt;
        }
    }

  private:
    struct Unsupported {};

    static bool atom(PyObject *v) {
        return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
               PyBool_Check(v) || PyBytes_CheckExact(v);
    }

    nb::object copy(PyObject *v) {
        if (atom(v)) return nb::borrow(v);
        auto known = memo_.find(v);
        if (known != memo_.end()) return nb::borrow(known->second.ptr());
        RecursionGuard nesting(" while copying a value");
        if (PyList_CheckExact(v)) {
            Py_ssize_t n = PyList_GET_SIZE(v);
            nb::object out = nb::steal(PyList_New(0));
            if (!out.is_valid()) throw nb::python_error();
            memo_.emplace(v, out);
            for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(v); ++i) {
                nb::object item = copy(PyList_GET_ITEM(v, i));
                if (PyList_Append(out.ptr(), item.ptr()) < 0) throw nb::python_error();
            }
            return out;
        }
        if (PyDict_CheckExact(v)) {
            nb::object out = nb::steal(PyDict_New());
            if (!out.is_valid()) throw nb::python_error();
            memo_.emplace(v, out);
            PyObject *key, *item;
            Py_ssize_t pos = 0;
            nb::object keep_alive = nb::borrow(v);
            while (PyDict_Next(v, &pos, &key, &item)) {
                if (!atom(key)) throw Unsupported{};
                nb::object copied = copy(item);
                if (PyDict_SetItem(out.ptr(), key, copied.ptr()) < 0) throw nb::python_error();
            }
            return out;
        }
        throw Unsupported{};
    }

    nb::handle deepcopy_;
    std::unordered_map<PyObject *, nb::object> memo_;
};

// `metadata.model_copy(deep=True)`. For a plain `ElementMetadata` without
// private attributes this is the record's own deep copy (a new record whose
// field and extra dictionaries are deep copies, each with its own memo, and
// whose set of set fields is a shallow copy), with the dictionaries that hold
// only immutable atoms copied directly.
inline nb::object meta_deep_copy(nb::handle metadata) {
    static PyObject *extra_name = PyUnicode_InternFromString("__pydantic_extra__");
    static PyObject *fields_set_name = PyUnicode_InternFromString("__pydantic_fields_set__");
    static PyObject *private_name = PyUnicode_InternFromString("__pydantic_private__");
    static PyObject *dict_name = PyUnicode_InternFromString("__dict__");
    auto slow = [&] {
        nb::dict kw;
        kw["deep"] = true;
        return call_kw(metadata.attr("model_copy"), kw);
    };
    if (!is_plain_metadata(metadata)) return slow();
    nb::object priv = nb::steal(PyObject_GetAttr(metadata.ptr(), private_name));
    if (!priv.is_valid()) {
        PyErr_Clear();
        return slow();
    }
    if (!priv.is_none()) return slow();
    nb::object fields = nb::steal(PyObject_GetAttr(metadata.ptr(), dict_name));
    nb::object extra = nb::steal(PyObject_GetAttr(metadata.ptr(), extra_name));
    nb::object fields_set = nb::steal(PyObject_GetAttr(metadata.ptr(), fields_set_name));
    if (!fields.is_valid() || !extra.is_valid() || !fields_set.is_valid()) throw nb::python_error();
    if (!PyDict_CheckExact(fields.ptr()) || !PySet_CheckExact(fields_set.ptr()) ||
        !(extra.is_none() || PyDict_CheckExact(extra.ptr())))
        return slow();

    // Field values are text; extra values are copied here when they are made
    // of lists, dictionaries and atoms only, else by the record itself.
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(fields.ptr(), &pos, &key, &value))
        if (!(value == Py_None || PyUnicode_CheckExact(value))) return slow();
    nb::object fields_copy = nb::steal(PyDict_Copy(fields.ptr()));
    if (!fields_copy.is_valid()) throw nb::python_error();
    nb::object extra_copy = nb::none();
    if (!extra.is_none()) {
        std::optional<nb::object> copied = DeepCopier(nb::none()).try_copy(extra);
        if (!copied) return slow();
        extra_copy = *copied;
    }

    PyTypeObject *type = Py_TYPE(metadata.ptr());
    nb::object empty = nb::steal(PyTuple_New(0));
    PyObject *created = type->tp_new(type, empty.ptr(), nullptr);
    if (!created) throw nb::python_error();
    nb::object copy = nb::steal(created);
    nb::object set_copy = nb::steal(PySet_New(fields_set.ptr()));
    if (!set_copy.is_valid()) throw nb::python_error();
    if (PyObject_GenericSetAttr(created, dict_name, fields_copy.ptr()) < 0 ||
        PyObject_GenericSetAttr(created, extra_name, extra_copy.ptr()) < 0 ||
        PyObject_GenericSetAttr(created, fields_set_name, set_copy.ptr()) < 0 ||
        PyObject_GenericSetAttr(created, private_name, Py_None) < 0)
        throw nb::python_error();
    return copy;
}

// UTF-8 bytes of a Python string. Lone surrogates (which strict UTF-8 cannot
// encode) are passed through, so every string has a byte form to search in.
inline std::string_view utf8_view(nb::handle text, std::string &storage) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_Check(text.ptr()) ? PyUnicode_AsUTF8AndSize(text.ptr(), &size) : nullptr;
    if (data) return std::string_view(data, static_cast<size_t>(size));
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
    }
    nb::object as_str = PyUnicode_Check(text.ptr()) ? nb::borrow(text) : nb::object(nb::str(text));
    PyObject *bytes = PyUnicode_AsEncodedString(as_str.ptr(), "utf-8", "surrogatepass");
    if (!bytes) throw nb::python_error();
    storage.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return storage;
}

// A Python string from UTF-8 bytes made by `utf8_view` (surrogates restored).
inline nb::str str_from_utf8(std::string_view bytes) {
    PyObject *s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

}  // namespace vt::chunker::detail
