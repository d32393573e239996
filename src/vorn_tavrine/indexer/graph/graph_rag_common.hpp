// Helpers of the graph RAG indexers: the not-implemented error of the
// operations an indexer does not offer and the bindings of those operations,
// the result of a file replacement that failed (with the note it adds once
// the file's earlier chunks were already deleted), and the status of a delete
// whose ordinary failures are reported rather than raised.
#pragma once
#include <string>
#include <utility>

#include "core/py.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::graph {

// "{operation}() is not yet implemented for {class_name}.", raised.
[[noreturn]] inline void not_implemented(const char *operation, const char *class_name) {
    raise(PyExc_NotImplementedError, cat(operation, "() is not yet implemented for ", class_name, "."));
}

// Binds `get_file_chunks(file_id, page=0, size=20, **kwargs)` as an operation
// that `class_name` does not offer.
inline ClassBuilder &def_get_file_chunks_not_offered(ClassBuilder &builder, const char *class_name) {
    using nb::arg;
    return builder.def(
        "get_file_chunks",
        [class_name](nb::handle, nb::handle, nb::handle, nb::handle, nb::kwargs) -> nb::object {
            not_implemented("get_file_chunks", class_name);
        },
        nb::sig(sig::get_file_chunks), arg("file_id"), arg("page") = 0, arg("size") = 20, arg("kwargs"),
        "Not offered.");
}

// Binds `get_chunk`, `update_chunk` and `update_chunk_metadata`, in that
// order, as operations that `class_name` does not offer.
inline ClassBuilder &def_chunk_reads_and_updates_not_offered(ClassBuilder &builder, const char *class_name) {
    using nb::arg;
    return builder
        .def(
            "get_chunk",
            [class_name](nb::handle, nb::handle, nb::handle, nb::kwargs) -> nb::object {
                not_implemented("get_chunk", class_name);
            },
            nb::sig(sig::get_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"), "Not offered.")
        .def(
            "update_chunk",
            [class_name](nb::handle, nb::handle, nb::kwargs) -> nb::object {
                not_implemented("update_chunk", class_name);
            },
            nb::sig(sig::update_chunk), arg("element"), arg("kwargs"), "Not offered.")
        .def(
            "update_chunk_metadata",
            [class_name](nb::handle, nb::handle, nb::handle, nb::handle, nb::kwargs) -> nb::object {
                not_implemented("update_chunk_metadata", class_name);
            },
            nb::sig(sig::update_chunk_metadata), arg("chunk_id"), arg("file_id"), arg("metadata"), arg("kwargs"),
            "Not offered.");
}

// Binds `index_chunks` and `index_chunk`, in that order, as operations that
// `class_name` does not offer.
inline ClassBuilder &def_chunk_writes_not_offered(ClassBuilder &builder, const char *class_name) {
    using nb::arg;
    return builder
        .def(
            "index_chunks",
            [class_name](nb::handle, nb::handle, nb::kwargs) -> nb::object {
                not_implemented("index_chunks", class_name);
            },
            nb::sig(sig::index_chunks), arg("elements"), arg("kwargs"), "Not offered.")
        .def(
            "index_chunk",
            [class_name](nb::handle, nb::handle, nb::kwargs) -> nb::object {
                not_implemented("index_chunk", class_name);
            },
            nb::sig(sig::index_chunk), arg("element"), arg("kwargs"), "Not offered.");
}

// Binds `delete_chunk` as an operation that `class_name` does not offer.
inline ClassBuilder &def_delete_chunk_not_offered(ClassBuilder &builder, const char *class_name) {
    using nb::arg;
    return builder.def(
        "delete_chunk",
        [class_name](nb::handle, nb::handle, nb::handle, nb::kwargs) -> nb::object {
            not_implemented("delete_chunk", class_name);
        },
        nb::sig(sig::delete_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"), "Not offered.");
}

// The write result of a file replacement that failed with `error`; once the
// file's earlier chunks were `deleted`, the message says so.
inline nb::dict replace_failed(const nb::python_error &error, bool deleted) {
    std::string message = vt::error_text(error);
    if (deleted) message += " (the file's earlier chunks were already deleted; index the file again)";
    return write_result(false, str(message), nb::int_(0));
}

// Runs `operation`: {"success": True} when it returns, {"success": False} with
// the error text when it raises an ordinary error (others propagate).
template <class F>
nb::dict reported_status(F &&operation) {
    try {
        std::forward<F>(operation)();
        return status_ok();
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return status(false, error_text(e));
    }
}

}  // namespace vt::indexer::graph
