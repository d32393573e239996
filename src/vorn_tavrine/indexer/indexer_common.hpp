// Helpers shared by the chunk indexers: per-call options, result mappings,
// logging with deferred arguments, and running the data stores' coroutines.
#pragma once
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/py.hpp"

namespace vt::indexer {

// `kwargs[name]`: a missing option raises the KeyError naming it.
inline nb::object required_option(nb::handle kwargs, const char *name) {
    nb::str key(name);
    PyObject *v = PyDict_GetItemWithError(kwargs.ptr(), key.ptr());
    if (!v) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.ptr());
        throw nb::python_error();
    }
    return nb::borrow(v);
}

inline nb::dict status(bool success, nb::handle message) {
    nb::dict out;
    out["success"] = nb::bool_(success);
    out["error_message"] = message;
    return out;
}
inline nb::dict status_ok() { return status(true, nb::str("")); }
inline nb::dict status_failed(const std::string &message) { return status(false, str(message)); }

inline nb::dict write_result(bool success, nb::handle message, nb::handle total) {
    nb::dict out = status(success, message);
    out["total"] = total;
    return out;
}

inline nb::dict chunk_result(bool success, nb::handle message, nb::handle chunk_id) {
    nb::dict out = status(success, message);
    out["chunk_id"] = chunk_id;
    return out;
}

// `logger.<level>(format, *args)`: the logger fills the placeholders.
template <class... Args>
void log_args(nb::handle logger, const char *level, const char *format, Args &&...args) {
    logger.attr(level)(nb::str(format), std::forward<Args>(args)...);
}

// `module.syncify(operation)(*args, **kwargs)`.
inline nb::object run_sync(nb::handle module, nb::handle operation, nb::handle args, nb::handle kwargs) {
    nb::object sync = module.attr("syncify")(operation);
    return call(sync, args, kwargs);
}

// The error text as the host renders it (`str(error)`).
inline nb::str error_text(const nb::python_error &e) { return nb::str(e.value()); }

// The consecutive slices of `batch_size` items of a list, in order.
inline nb::list split_into_batches(nb::handle full_list, nb::handle batch_size) {
    nb::list items = to_list(full_list);
    Py_ssize_t step = PyNumber_AsSsize_t(batch_size.ptr(), PyExc_OverflowError);
    if (step == -1 && PyErr_Occurred()) throw nb::python_error();
    if (step < 1) raise(PyExc_ValueError, "batch_size must be greater than 0");
    nb::list batches;
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t start = 0; start < n; start += step) {
        batches.append(slice(items, start, start + step));
    }
    return batches;
}

}  // namespace vt::indexer
