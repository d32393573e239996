// Helpers of the graph RAG indexers: the not-implemented error of the
// operations an indexer does not offer and the bindings of those operations,
// and the note a failed write adds
// once the file's earlier chunks were already deleted.
#pragma once
#include <string>

#include "core/py.hpp"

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
        nb::sig("def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: typing.Any) "
                "-> dict[str, typing.Any]"),
        arg("file_id"), arg("page") = 0, arg("size") = 20, arg("kwargs"), "Not offered.");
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
            nb::sig("def get_chunk(self, chunk_id: str, file_id: str, **kwargs: typing.Any) -> dict[str, "
                    "typing.Any] | None"),
            arg("chunk_id"), arg("file_id"), arg("kwargs"), "Not offered.")
        .def(
            "update_chunk",
            [class_name](nb::handle, nb::handle, nb::kwargs) -> nb::object {
                not_implemented("update_chunk", class_name);
            },
            nb::sig("def update_chunk(self, element: dict[str, typing.Any], **kwargs: typing.Any) -> dict[str, "
                    "typing.Any]"),
            arg("element"), arg("kwargs"), "Not offered.")
        .def(
            "update_chunk_metadata",
            [class_name](nb::handle, nb::handle, nb::handle, nb::handle, nb::kwargs) -> nb::object {
                not_implemented("update_chunk_metadata", class_name);
            },
            nb::sig("def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, typing.Any], "
                    "**kwargs: typing.Any) -> dict[str, typing.Any]"),
            arg("chunk_id"), arg("file_id"), arg("metadata"), arg("kwargs"), "Not offered.");
}

inline std::string after_replace_failure(const std::string &error) {
    return cat(error, " (the file's earlier chunks were already deleted; index the file again)");
}

}  // namespace vt::indexer::graph
