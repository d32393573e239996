/*
 * Reads, writes, copies and builds Python records from C++, taking direct routes into pydantic
 * models and dataclasses where their classes allow it and going through the object's own Python
 * protocol otherwise. Writes and copies of models hang on one per-class verdict, computed at first
 * use and kept for the process, which says whether going past the class's own methods gives the
 * same result. The copy and dump helpers work on exact built-in types and hand back an empty
 * optional for the rest, so the caller can pick a slower route. A Builder has to run `remember`
 * before its direct route can match, since that is where the declared field names and defaults are
 * gathered.
 */
#include "core/record.hpp"

#include <utility>

#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"

namespace vt::record {
namespace {

const Name extra_name{"__pydantic_extra__"}, dict_name{"__dict__"}, fields_set_name{"__pydantic_fields_set__"},
    private_name{"__pydantic_private__"}, setattr_name{"__setattr__"}, model_copy_name{"model_copy"},
    deepcopy_name{"__deepcopy__"};

// `dict_.get(key)` as a new reference, or null when absent.
PyObject *lookup(PyObject *dict_, PyObject *key) {
    // Null means either absent or failed here, and only the error indicator tells the two apart.
    PyObject *v = PyDict_GetItemWithError(dict_, key);  // borrowed
    if (!v && PyErr_Occurred()) throw nb::python_error();
    // The dictionary's reference is borrowed; taking one of our own lets callers steal the result
    // and keep it even if the entry is replaced.
    Py_XINCREF(v);
    return v;
}

// `getattr(obj, name)` of a slot or attribute that may be missing.
nb::object optional_attr(PyObject *obj, PyObject *name) {
    PyObject *v = PyObject_GetAttr(obj, name);
    if (v) return nb::steal(v);
    // Only a missing attribute counts as absent; an error of another kind raised by a property or
    // `__getattr__` goes on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

}  // namespace

// The view holds the record's live dictionaries, not copies, so later writes into them are visible
// through it. A model whose extra is None leaves `extra_` empty, and `get` then ends in the
// ordinary attribute lookup.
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
    // A name found on the class (a method, property or class variable) may take precedence over
    // instance data, so it is left to the ordinary lookup, as are names starting with an
    // underscore and keys that are not text.
    if (model_ && plain_key && !_PyType_Lookup(Py_TYPE(record_.ptr()), k)) {
        if (fields_.is_valid())
            if (PyObject *v = lookup(fields_.ptr(), k)) return nb::steal(v);
        if (extra_.is_valid()) {
            if (PyObject *v = lookup(extra_.ptr(), k)) return nb::steal(v);
            // With an extra dictionary present both places have been searched, so the key is
            // absent and no AttributeError has to be raised and cleared.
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

namespace {

// What a model class allows: plain assignment of extra keys, and which keys
// are plain extra keys. Kept per class for the process.
struct ModelClass {
    // True when extras are allowed, assignment is neither validated nor frozen, and the class
    // keeps BaseModel's own `__setattr__`, `model_copy` and `__deepcopy__`.
    bool plain = false;
    nb::object key_cache;  // key -> whether it is a plain extra key
};

// The returned reference stays good while other classes are added, because an unordered_map does
// not move its elements when it grows; `set_all` relies on this across a whole loop.
ModelClass &model_class(PyTypeObject *type) {
    static auto *classes = new std::unordered_map<PyTypeObject *, ModelClass>();
    auto found = classes->find(type);
    if (found != classes->end()) return found->second;
    ModelClass info;
    nb::handle cls(reinterpret_cast<PyObject *>(type));
    nb::object base_model = import_attr("pydantic", "BaseModel");
    nb::object config = nb::getattr(cls, "model_config", nb::none());
    auto setting = [&](const char *name) { return nb::object(config.attr("get")(name)); };
    auto same_as_base = [&](const Name &name) {
        // Compares what the two types resolve the name to, by identity, so an override anywhere in
        // the class's bases is noticed.
        return _PyType_Lookup(type, name.ptr()) ==
               _PyType_Lookup(reinterpret_cast<PyTypeObject *>(base_model.ptr()), name.ptr());
    };
    info.plain = PyDict_Check(config.ptr()) && setting("extra").equal(nb::str("allow")) &&
                 !truthy(setting("validate_assignment")) && !truthy(setting("frozen")) && same_as_base(setattr_name) &&
                 same_as_base(model_copy_name) && same_as_base(deepcopy_name);
    info.key_cache = nb::dict();
    // The table is keyed by address. Without this reference a collected class could leave its
    // address to a new one, which would then inherit the wrong verdict.
    Py_INCREF(type);  // the class is kept with its entry
    return classes->emplace(type, std::move(info)).first->second;
}

// `key` must be a str, as the length and first character are read unchecked; callers test that
// first. The answer is cached per class, so it reflects the class's fields and attributes at the
// first query for that key.
bool is_plain_extra_key(PyTypeObject *type, ModelClass &info, PyObject *key) {
    PyObject *cached = PyDict_GetItemWithError(info.key_cache.ptr(), key);
    if (cached) return cached == Py_True;
    if (PyErr_Occurred()) throw nb::python_error();
    bool plain = PyUnicode_GET_LENGTH(key) > 0 && PyUnicode_READ_CHAR(key, 0) != '_';
    if (plain) {
        nb::handle cls(reinterpret_cast<PyObject *>(type));
        plain = !contains(cls.attr("__pydantic_fields__"), key) && !contains(cls.attr("__class_vars__"), key) &&
                !PyObject_HasAttr(cls.ptr(), key);
    }
    if (PyDict_SetItem(info.key_cache.ptr(), key, plain ? Py_True : Py_False) < 0) throw nb::python_error();
    return plain;
}

// Whether the record is a pydantic model of a plain open class.
bool is_plain_model(nb::handle record) {
    // Looked at before the class table, so that objects which are not models neither gain an entry
    // nor cause pydantic to be imported.
    nb::object extra = optional_attr(record.ptr(), extra_name.ptr());
    if (!extra.is_valid()) return false;
    return model_class(Py_TYPE(record.ptr())).plain;
}

// Exact types only: an instance of a str or int subclass can carry mutable attributes, so it may
// not be shared between copies. bool needs no exact test because it cannot be subclassed.
bool is_atom(PyObject *v) {
    return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
           PyBool_Check(v) || PyBytes_CheckExact(v);
}

}  // namespace

bool is_atom(nb::handle value) { return is_atom(value.ptr()); }

bool is_flat(nb::handle value) {
    PyObject *v = value.ptr();
    if (is_atom(v)) return true;
    if (!PyList_CheckExact(v)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i)
        if (!is_atom(PyList_GET_ITEM(v, i))) return false;
    return true;
}

// A flat list such as ["a", 1] becomes a new list sharing its immutable items. [["a"]] is not flat
// and goes to DeepCopier, which falls back on `deepcopy` for what it cannot copy itself.
nb::object copy_value(nb::handle value, nb::handle deepcopy) {
    PyObject *v = value.ptr();
    if (is_atom(v)) return nb::borrow(v);
    if (is_flat(value)) {
        PyObject *copy = PyList_GetSlice(v, 0, PyList_GET_SIZE(v));
        if (!copy) throw nb::python_error();
        return nb::steal(copy);
    }
    return DeepCopier(deepcopy)(value);
}

void set(nb::handle record, nb::handle key, nb::handle value) {
    PyObject *k = key.ptr();
    if (PyUnicode_CheckExact(k) && is_plain_model(record)) {
        PyTypeObject *type = Py_TYPE(record.ptr());
        if (is_plain_extra_key(type, model_class(type), k)) {
            nb::object extra = record.attr(extra_name);
            nb::object fields_set = record.attr(fields_set_name);
            if (PyDict_Check(extra.ptr()) && PySet_Check(fields_set.ptr())) {
                // The key also joins the set of fields set, as pydantic's own assignment does;
                // otherwise dumps with `exclude_unset` would leave it out.
                if (PyDict_SetItem(extra.ptr(), k, value.ptr()) < 0 || PySet_Add(fields_set.ptr(), k) < 0)
                    throw nb::python_error();
                return;
            }
        }
    }
    if (PyObject_SetAttr(record.ptr(), k, value.ptr()) < 0) throw nb::python_error();
}

// Items are applied in order with no rollback: when one fails, those before it stay assigned.
void set_all(nb::handle record, const std::vector<std::pair<nb::handle, nb::object>> &items) {
    if (!is_plain_model(record)) {
        for (const auto &[key, value] : items)
            if (PyObject_SetAttr(record.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
        return;
    }
    PyTypeObject *type = Py_TYPE(record.ptr());
    ModelClass &info = model_class(type);
    nb::object extra, fields_set;  // read again after any assignment the record makes itself
    for (const auto &[key, value] : items) {
        PyObject *k = key.ptr();
        if (PyUnicode_CheckExact(k) && is_plain_extra_key(type, info, k)) {
            if (!extra.is_valid()) extra = record.attr(extra_name), fields_set = record.attr(fields_set_name);
            if (PyDict_Check(extra.ptr()) && PySet_Check(fields_set.ptr())) {
                if (PyDict_SetItem(extra.ptr(), k, value.ptr()) < 0 || PySet_Add(fields_set.ptr(), k) < 0)
                    throw nb::python_error();
                continue;
            }
        }
        if (PyObject_SetAttr(record.ptr(), k, value.ptr()) < 0) throw nb::python_error();
        // An ordinary assignment can run Python code that replaces these containers, so the held
        // ones are dropped and fetched again for the next extra key.
        extra = nb::object();
        fields_set = nb::object();
    }
}

namespace {

// A new instance of the class with the given instance dictionary, extra keys
// and set fields, and no private attributes.
nb::object new_instance(PyTypeObject *type, nb::handle fields, nb::handle extra, nb::handle fields_set) {
    nb::object empty = nb::steal(PyTuple_New(0));
    PyObject *created = type->tp_new(type, empty.ptr(), nullptr);
    if (!created) throw nb::python_error();
    nb::object copy = nb::steal(created);
    // The generic setter goes past the class's `__setattr__`, which may refuse or redirect these
    // names.
    if (PyObject_GenericSetAttr(created, dict_name.ptr(), fields.ptr()) < 0 ||
        PyObject_GenericSetAttr(created, extra_name.ptr(), extra.ptr()) < 0 ||
        PyObject_GenericSetAttr(created, fields_set_name.ptr(), fields_set.ptr()) < 0 ||
        PyObject_GenericSetAttr(created, private_name.ptr(), Py_None) < 0)
        throw nb::python_error();
    return copy;
}

// A new instance of the record's class, as `new_instance`.
nb::object new_model(nb::handle record, nb::handle fields, nb::handle extra, nb::handle fields_set) {
    return new_instance(Py_TYPE(record.ptr()), fields, extra, fields_set);
}

// The record's instance dictionary when the record is a plain open model
// without private attributes whose fields hold text or None.
std::optional<nb::object> plain_fields(nb::handle record) {
    if (!is_plain_model(record)) return std::nullopt;
    // Private attributes must be None because `new_instance` sets them so, and a copy would lose
    // them.
    nb::object priv = optional_attr(record.ptr(), private_name.ptr());
    if (!priv.is_valid() || !priv.is_none()) return std::nullopt;
    nb::object fields = record.attr(dict_name);
    nb::object extra = record.attr(extra_name);
    nb::object fields_set = record.attr(fields_set_name);
    if (!PyDict_CheckExact(fields.ptr()) || !PySet_CheckExact(fields_set.ptr()) ||
        !(extra.is_none() || PyDict_CheckExact(extra.ptr())))
        return std::nullopt;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // Text and None are immutable, so a shallow copy of this dictionary is already a deep one.
    // {"a": "x", "b": None} qualifies; {"a": 1} does not and sends the caller elsewhere.
    while (PyDict_Next(fields.ptr(), &pos, &key, &value))
        if (!(value == Py_None || PyUnicode_CheckExact(value))) return std::nullopt;
    return fields;
}

}  // namespace

nb::object new_record(nb::handle cls, nb::handle fields, nb::handle extra, nb::handle fields_set) {
    // Guards the cast below, which would otherwise treat an arbitrary object as a type.
    if (!PyType_Check(cls.ptr())) raise(PyExc_TypeError, "a record class is a type");
    return new_instance(reinterpret_cast<PyTypeObject *>(cls.ptr()), fields, extra, fields_set);
}

// The field dictionary is copied, while `extra` and `fields_set` are taken over as given. An empty
// result means the record does not qualify, and nothing has been made.
std::optional<nb::object> with_extra(nb::handle record, nb::handle extra, nb::handle fields_set) {
    std::optional<nb::object> fields = plain_fields(record);
    if (!fields) return std::nullopt;
    nb::object fields_copy = nb::steal(PyDict_Copy(fields->ptr()));
    if (!fields_copy.is_valid()) throw nb::python_error();
    return new_model(record, fields_copy, extra, fields_set);
}

nb::object deep_copy(nb::handle record) {
    auto slow = [&] {
        nb::dict kw;
        kw["deep"] = true;
        return call_kw(record.attr("model_copy"), kw);
    };
    std::optional<nb::object> fields = plain_fields(record);
    if (!fields) return slow();
    nb::object extra = record.attr(extra_name);
    nb::object fields_set = record.attr(fields_set_name);

    // Field values that are text or None are shared; extra values are copied
    // here when they are made of lists, dictionaries and atoms only, else by
    // the record itself.
    nb::object fields_copy = nb::steal(PyDict_Copy(fields->ptr()));
    if (!fields_copy.is_valid()) throw nb::python_error();
    nb::object extra_copy = nb::none();
    if (!extra.is_none()) {
        // None can stand for the deepcopy function here because `try_copy` does not call it; only
        // `operator()` does.
        std::optional<nb::object> copied = DeepCopier(nb::none()).try_copy(extra);
        if (!copied) return slow();
        extra_copy = *copied;
    }
    return new_model(record, fields_copy, extra_copy, vt::set_copy(fields_set));
}

// ---------------------------------------------------------------- builder --

namespace {
std::string dotted(const char *name, const char *member) { return cat(name, ".", member); }
}  // namespace

Builder::Builder(const ModuleHandle &module, const char *name)
    : cls_(module, name),
      init_(module, dotted(name, "__init__").c_str()),
      setattr_(module, dotted(name, "__setattr__").c_str()) {}

// Clears the earlier lists first, so it can be run again. `names_` and `defaults_` stay parallel,
// in the dataclass's declared order.
void Builder::remember(nb::handle module) const {
    for (const ModuleStep *step : {&cls_, &init_, &setattr_}) step->remember(module);
    names_.clear();
    defaults_.clear();
    nb::object missing = import_attr("dataclasses", "MISSING");
    for (nb::handle field : import_attr("dataclasses", "fields")(cls_.get())) {
        names_.push_back(nb::borrow(field.attr("name")));
        nb::object value = field.attr("default");
        // An empty object marks a field with no plain default. A field with a default factory is
        // among these, as its `default` is MISSING too.
        defaults_.push_back(value.ptr() == missing.ptr() ? nb::object() : value);
    }
}

bool Builder::is_own() const { return cls_.is_own() && init_.is_own() && setattr_.is_own(); }

// For names a, b, c only the keys a, b, c in that order pass; a, c, b and a, b do not. An equal
// count and matching positions also rule out duplicates.
template <class List>
bool Builder::declared_order(const List &fields) const {
    if (fields.size() != names_.size()) return false;
    size_t i = 0;
    for (const auto &[key, value] : fields) {
        PyObject *declared = names_[i++].ptr();
        // Identity settles the usual case of shared name objects before the text is compared.
        if (key.ptr() != declared && !(PyUnicode_Check(key.ptr()) && PyUnicode_Compare(key.ptr(), declared) == 0)) {
            // PyUnicode_Compare returns -1 both for "less" and for failure.
            if (PyErr_Occurred()) throw nb::python_error();
            return false;
        }
    }
    return true;
}

template <class List>
nb::object Builder::Run::build(const List &fields) const {
    // When the class and its methods are still its own and the fields are complete and in order,
    // they are assigned one by one. In other cases the class is called with keywords, so its
    // `__init__` handles defaults, missing names and replaced behaviour.
    if (own_ && builder_.declared_order(fields)) {
        nb::object record = new_object(cls_);
        for (const auto &[key, value] : fields)
            if (PyObject_SetAttr(record.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
        return record;
    }
    nb::dict kw;
    for (const auto &[key, value] : fields) set_item(kw, key, value);
    return call_kw(cls_, kw);
}

bool Builder::Run::in_place(const FieldList &fields) const { return own_ && builder_.declared_order(fields); }

// Completes a leading run of fields from the defaults. With names a, b, c, d, defaults 1 and 2 for
// c and d, and a, b given, c=1 and d=2 are appended and the record is built directly. If c had no
// default the loop would stop there, the count would not match, and the list would be cut back to
// a, b for the keyword call.
nb::object Builder::Run::make_leading(FieldList fields) const {
    const std::vector<nb::object> &names = builder_.names_, &defaults = builder_.defaults_;
    const size_t given = fields.size();
    if (own_ && given < names.size()) {
        for (size_t i = given; i < names.size() && defaults[i].is_valid(); ++i)
            fields.emplace_back(names[i], defaults[i]);
        if (builder_.declared_order(fields)) return build(fields);
        fields.resize(given);
    }
    return build(fields);
}

// The template's body is in this source file, so a further list type used elsewhere needs its own
// instantiation here.
template nb::object Builder::Run::build(const Fields &) const;
template nb::object Builder::Run::build(const FieldList &) const;

// ------------------------------------------------------------- deep copies --

nb::object DeepCopier::operator()(nb::handle value) {
    std::optional<nb::object> copied = try_copy(value);
    return copied ? *copied : nb::object(deepcopy_(value));
}

std::optional<nb::object> DeepCopier::try_copy(nb::handle value) {
    // A Python error leaves this function without reaching the later clears. The keys are bare
    // addresses, so a leftover entry could match an unrelated new object.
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

nb::object DeepCopier::copy(PyObject *v) {
    if (is_atom(v)) return nb::borrow(v);
    auto known = memo_.find(v);
    if (known != memo_.end()) return nb::borrow(known->second.ptr());
    RecursionGuard nesting(" while copying a value");
    if (PyList_CheckExact(v)) {
        Py_ssize_t n = PyList_GET_SIZE(v);
        nb::object out = nb::steal(PyList_New(0));
        if (!out.is_valid()) throw nb::python_error();
        // Entered before the items are copied, so a list that contains itself resolves to its own
        // copy instead of recursing. It also keeps sharing: [x, x] becomes [y, y] with a single y.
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
            // Other keys, tuples included, would need copying themselves, so they end the attempt.
            if (!is_atom(key)) throw Unsupported{};
            nb::object copied = copy(item);
            if (PyDict_SetItem(out.ptr(), key, copied.ptr()) < 0) throw nb::python_error();
        }
        return out;
    }
    throw Unsupported{};
}

// ------------------------------------------------------------ plain dumps --

namespace {

struct NotPlain {};

// Unlike DeepCopier this keeps no memo: a list reached twice is dumped twice, and a cycle ends
// only through the recursion limit. Tuples stay tuples.
nb::object dump_value(PyObject *v) {
    static constinit const LazyImport enum_type{"enum", "Enum"};
    if (is_atom(v)) return nb::borrow(v);
    RecursionGuard nesting(" while dumping a value");
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
        const bool list = PyList_CheckExact(v);
        nb::object keep_alive = nb::borrow(v);
        Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
        nb::object out = nb::steal(list ? PyList_New(n) : PyTuple_New(n));
        if (!out.is_valid()) throw nb::python_error();
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object item = dump_value(list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i));
            if (list)
                PyList_SET_ITEM(out.ptr(), i, item.release().ptr());
            else
                PyTuple_SET_ITEM(out.ptr(), i, item.release().ptr());
        }
        return out;
    }
    if (PyDict_CheckExact(v)) {
        nb::object keep_alive = nb::borrow(v);
        nb::object out = nb::steal(PyDict_New());
        if (!out.is_valid()) throw nb::python_error();
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &key, &item)) {
            if (!PyUnicode_CheckExact(key)) throw NotPlain{};
            nb::object dumped = dump_value(item);
            if (PyDict_SetItem(out.ptr(), key, dumped.ptr()) < 0) throw nb::python_error();
        }
        return out;
    }
    int is_enum = PyObject_IsInstance(v, enum_type.ptr());
    if (is_enum < 0) throw nb::python_error();
    // Enum members are returned as they are, not as their values. Members of str- or int-based
    // enums arrive here too, since the atom test accepts exact types only.
    if (is_enum) return nb::borrow(v);
    throw NotPlain{};
}

}  // namespace

// Empty when something in the value is not plain, such as the key in {1: "a"}, or when nesting
// raises RecursionError; other Python errors go on to the caller.
std::optional<nb::object> dump_plain(nb::handle value) {
    try {
        return dump_value(value.ptr());
    } catch (const NotPlain &) {
        return std::nullopt;
    } catch (const nb::python_error &e) {
        if (!e.matches(PyExc_RecursionError)) throw;
        return std::nullopt;
    }
}

}  // namespace vt::record
