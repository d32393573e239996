// Helpers shared by the chunk indexers: per-call options, result mappings,
// logging with deferred arguments, running the data stores' coroutines, and
// the paging of `get_file_chunks`.
#pragma once
#include <limits>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/py.hpp"

namespace vt::indexer {

// `kwargs[name]`: a missing option raises the KeyError naming it.
inline nb::object required_option(nb::handle kwargs, const char *name) {
    nb::str key(name);
    nb::handle v = dict_value(kwargs, key);
    if (!v.is_valid()) raise(PyExc_KeyError, name);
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
inline nb::str error_text(const nb::python_error &e) { return str(vt::error_text(e)); }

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

// --------------------------------------------------------------- paging --

// The page `get_file_chunks` asks for: its two arguments, checked (size
// first) and converted once, here at the edge; the figures are computed in
// C++ from them.
class PageRequest {
  public:
    // "size must be greater than 0", then "page must be greater than or equal
    // to 0" (value errors); an argument that is not an integer is a TypeError
    // naming it.
    PageRequest(nb::handle page, nb::handle size) : page_arg_(nb::borrow(page)), size_arg_(nb::borrow(size)) {
        size_ = integer(size, "size");
        if (size_ <= 0) raise(PyExc_ValueError, "size must be greater than 0");
        page_ = integer(page, "page");
        if (page_ < 0) raise(PyExc_ValueError, "page must be greater than or equal to 0");
    }

    long long page() const { return page_; }
    long long size() const { return size_; }
    bool first() const { return page_ == 0; }

    // `page * size` for the store's `offset`.
    nb::int_ offset() const {
        if (page_ > std::numeric_limits<long long>::max() / size_)
            raise(PyExc_OverflowError, "page * size is too large for a query offset");
        return nb::int_(page_ * size_);
    }

    // The "pagination" mapping for `total` chunks: the store's count as it
    // answered it (a number of chunks; anything else is a TypeError).
    nb::dict pagination(nb::handle total) const {
        const long long count = store_count(total);
        // ceil(count / size), as Python's -(-count // size).
        long long pages = count / size_;
        if (count > 0 && count % size_ != 0) ++pages;
        nb::dict out;
        out["page"] = page_arg_;
        out["size"] = size_arg_;
        out["total_chunks"] = total;
        out["total_pages"] = nb::int_(pages);
        out["has_next"] = nb::bool_(page_ < pages - 1);
        out["has_previous"] = nb::bool_(page_ > 0);
        return out;
    }

  private:
    static long long integer(nb::handle value, const char *name) {
        if (!PyIndex_Check(value.ptr()))
            raise(PyExc_TypeError, cat(name, " must be an integer, not ", to_utf8(class_name(value))));
        return as_long_long(value);
    }

    static long long store_count(nb::handle total) {
        if (!PyIndex_Check(total.ptr()))
            raise(PyExc_TypeError,
                  cat("the data store's get_size gave ", to_utf8(class_name(total)), ", not a number of chunks"));
        return as_long_long(total);
    }

    nb::object page_arg_, size_arg_;
    long long page_ = 0, size_ = 0;
};

}  // namespace vt::indexer
