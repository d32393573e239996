// Shared utility functions for indexer submodules: the hashable form of a
// settings mapping (a cache key) and back, and the filter that narrows named
// options to the parameters a class or callable declares.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer {
namespace {

constexpr const char *kModule = "vorn_tavrine.indexer.utils";
const ModuleHandle this_module{kModule};

// The two conversions on deeply nested settings end in a RecursionError
// instead of a crashed interpreter.
constexpr const char *kConverting = " while converting indexer settings";

bool is_mapping(nb::handle obj) {
    if (PyDict_Check(obj.ptr())) return true;
    static nb::object mapping = import_attr("collections.abc", "Mapping");
    return is_instance(obj, mapping);
}

nb::object freeze(nb::handle obj) {
    RecursionGuard guard(kConverting);
    if (is_mapping(obj)) {
        nb::object keys = nb::steal(PyMapping_Keys(obj.ptr()));
        if (!keys) throw nb::python_error();
        nb::list sorted = to_list(keys);
        if (PyList_Sort(sorted.ptr()) < 0) throw nb::python_error();
        nb::object pairs = nb::steal(PySet_New(nullptr));
        if (!pairs) throw nb::python_error();
        const Py_ssize_t n = PyList_GET_SIZE(sorted.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::handle key = PyList_GET_ITEM(sorted.ptr(), i);
            nb::object value = nb::steal(PyObject_GetItem(obj.ptr(), key.ptr()));
            if (!value) throw nb::python_error();
            nb::object pair = nb::make_tuple(key, freeze(value));
            if (PySet_Add(pairs.ptr(), pair.ptr()) < 0) throw nb::python_error();
        }
        nb::object frozen = nb::steal(PyFrozenSet_New(pairs.ptr()));
        if (!frozen) throw nb::python_error();
        return frozen;
    }
    if (PyList_Check(obj.ptr())) {
        const Py_ssize_t n = PyList_GET_SIZE(obj.ptr());
        nb::object out = nb::steal(PyTuple_New(n));
        if (!out) throw nb::python_error();
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object v = freeze(PyList_GET_ITEM(obj.ptr(), i));
            PyTuple_SET_ITEM(out.ptr(), i, v.release().ptr());
        }
        return out;
    }
    return nb::borrow(obj);
}

// `key, value = element`, with Python's own unpacking errors.
std::pair<nb::object, nb::object> unpack_pair(nb::handle element) {
    PyObject *it = PyObject_GetIter(element.ptr());
    if (!it) {
        PyErr_Clear();
        raise(PyExc_TypeError, cat("cannot unpack non-iterable ", to_utf8(class_name(element)), " object"));
    }
    nb::object iter = nb::steal(it);
    nb::object items[2];
    for (int i = 0; i < 2; ++i) {
        PyObject *next = PyIter_Next(it);
        if (!next) {
            if (PyErr_Occurred()) throw nb::python_error();
            raise(PyExc_ValueError, cat("not enough values to unpack (expected 2, got ", std::to_string(i), ")"));
        }
        items[i] = nb::steal(next);
    }
    PyObject *extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return {items[0], items[1]};
}

nb::object thaw(nb::handle obj) {
    RecursionGuard guard(kConverting);
    if (PyFrozenSet_Check(obj.ptr())) {
        nb::dict out;
        nb::object iter = nb::steal(PyObject_GetIter(obj.ptr()));
        if (!iter) throw nb::python_error();
        while (PyObject *element = PyIter_Next(iter.ptr())) {
            nb::object owned = nb::steal(element);
            auto [key, value] = unpack_pair(owned);
            if (PyDict_SetItem(out.ptr(), key.ptr(), thaw(value).ptr()) < 0) throw nb::python_error();
        }
        if (PyErr_Occurred()) throw nb::python_error();
        return out;
    }
    if (PyTuple_Check(obj.ptr())) {
        const Py_ssize_t n = PyTuple_GET_SIZE(obj.ptr());
        nb::object out = nb::steal(PyList_New(n));
        if (!out) throw nb::python_error();
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object v = thaw(PyTuple_GET_ITEM(obj.ptr(), i));
            PyList_SET_ITEM(out.ptr(), i, v.release().ptr());
        }
        return out;
    }
    return nb::borrow(obj);
}

nb::object dict_to_hashable(nb::handle dict_obj) { return this_module.attr("_freeze")(dict_obj); }
nb::object hashable_to_dict(nb::handle hashable) { return this_module.attr("_thaw")(hashable); }

// (declared parameters, valid parameter names) of a class's constructor or of
// a callable.
nb::tuple get_signature_and_valid_params(nb::handle target) {
    nb::object inspect = import("inspect");
    nb::object excluded = nb::steal(PySet_New(nullptr));
    nb::object parameters;
    bool exclude_self;
    if (PyType_Check(target.ptr())) {
        parameters = inspect.attr("signature")(target.attr("__init__")).attr("parameters");
        exclude_self = true;
    } else {
        parameters = inspect.attr("signature")(target).attr("parameters");
        exclude_self = truthy(inspect.attr("ismethod")(target));
    }
    nb::list signature = to_list(parameters.attr("values")());
    nb::object valid = nb::steal(PySet_New(nullptr));
    nb::str self_name("self");
    for (nb::handle p : nb::list(signature)) {
        nb::object name = p.attr("name");
        if (exclude_self && equal(name, self_name)) continue;
        if (PySet_Add(valid.ptr(), name.ptr()) < 0) throw nb::python_error();
    }
    return nb::make_tuple(signature, valid);
}

nb::object get_required_params(nb::handle signature, nb::handle valid_params) {
    nb::object param_cls = import_attr("inspect", "Parameter");
    nb::object empty = param_cls.attr("empty");
    nb::object var_pos = param_cls.attr("VAR_POSITIONAL"), var_kw = param_cls.attr("VAR_KEYWORD");
    nb::object required = nb::steal(PySet_New(nullptr));
    nb::object iter = nb::steal(PyObject_GetIter(signature.ptr()));
    if (!iter) throw nb::python_error();
    while (PyObject *raw = PyIter_Next(iter.ptr())) {
        nb::object p = nb::steal(raw);
        nb::object name = p.attr("name");
        if (!contains(valid_params, name)) continue;
        if (p.attr("default").ptr() != empty.ptr()) continue;
        nb::object kind = p.attr("kind");
        if (equal(kind, var_pos) || equal(kind, var_kw)) continue;
        if (PySet_Add(required.ptr(), name.ptr()) < 0) throw nb::python_error();
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return required;
}

nb::dict filter_kwargs_by_signature(nb::handle target, nb::handle kwargs) {
    nb::object sig_valid = this_module.attr("_get_signature_and_valid_params")(target);
    nb::object signature = item(sig_valid, 0), valid = item(sig_valid, 1);
    nb::object required = this_module.attr("_get_required_params")(signature, valid);
    nb::object keys = nb::steal(PyMapping_Keys(kwargs.ptr()));
    if (!keys) throw nb::python_error();
    nb::object provided = nb::steal(PySet_New(keys.ptr()));
    if (!provided) throw nb::python_error();
    nb::object missing = nb::steal(PyNumber_Subtract(required.ptr(), provided.ptr()));
    if (!missing) throw nb::python_error();
    if (PySet_GET_SIZE(missing.ptr()) > 0)
        raise(PyExc_ValueError, cat("Missing required parameters: ", plain_text(missing), ". Required parameters: ",
                                    plain_text(required), ", Provided: ", plain_text(provided)));
    nb::dict out;
    for (nb::handle key : nb::list(keys)) {
        int contained = PySet_Contains(valid.ptr(), key.ptr());
        if (contained < 0) throw nb::python_error();
        if (!contained) continue;
        nb::object value = nb::steal(PyObject_GetItem(kwargs.ptr(), key.ptr()));
        if (!value) throw nb::python_error();
        out[key] = value;
    }
    return out;
}

}  // namespace
}  // namespace vt::indexer

namespace {

void init(nb::module_ &m) {
    using namespace vt::indexer;
    using nb::arg;
    m.doc() = "Shared utility functions for indexer submodules.";
    m.attr("Any") = vt::import_attr("typing", "Any");
    m.attr("inspect") = vt::import("inspect");
    m.def("dict_to_hashable", &dict_to_hashable,
          nb::sig("def dict_to_hashable(dict_obj: typing.Any) -> typing.Hashable"), arg("dict_obj").none(),
          "A hashable, order-independent form of a settings mapping: mappings become frozen sets of\n"
          "(key, value) pairs (keys sorted while converting), lists become tuples, recursively.");
    m.def("hashable_to_dict", &hashable_to_dict, nb::sig("def hashable_to_dict(hashable: typing.Any) -> typing.Any"),
          arg("hashable").none(),
          "The inverse of `dict_to_hashable`: frozen sets of pairs become mappings, tuples lists.");
    m.def("filter_kwargs_by_signature", &filter_kwargs_by_signature,
          nb::sig("def filter_kwargs_by_signature(target: typing.Callable[..., typing.Any] | type, kwargs: dict[str, "
                  "typing.Any]) -> dict[str, typing.Any]"),
          arg("target"), arg("kwargs"),
          "The entries of `kwargs` whose keys are parameters of `target` (a class's constructor or a\n"
          "callable), after checking that every parameter without a default is given.");
    m.def("_get_signature_and_valid_params", &get_signature_and_valid_params, arg("target"),
          "(declared parameters, names that may be passed) of a class's constructor or a callable.");
    m.def("_get_required_params", &get_required_params, arg("signature"), arg("valid_params"),
          "The valid names whose parameter has no default and is not variadic.");
    m.def("_freeze", &freeze, arg("obj").none(), "One step of `dict_to_hashable`.");
    m.def("_thaw", &thaw, arg("obj").none(), "One step of `hashable_to_dict`.");
}

}  // namespace

VT_MODULE("vorn_tavrine.indexer.utils", init);
