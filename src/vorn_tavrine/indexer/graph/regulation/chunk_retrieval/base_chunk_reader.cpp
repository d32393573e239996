// `BaseChunkReader`: the read-strategy contract of the regulation graph
// indexer: one stored chunk payload by id, or a page of a file's payloads.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer::graph::regulation::chunk_retrieval {
namespace {

// Publishes an abstract Python class with two read operations, one for a single payload and one
// for a page of a file's payloads. Both bodies raise NotImplementedError, so a concrete reader
// supplies the lookups, and the signatures and docs registered here state what it must return.
void init(nb::module_ &m) {
    m.doc() = "The chunk reader contract of the regulation graph indexer.";
    nb::object abc = import("abc");
    m.attr("ABC") = abc.attr("ABC");
    m.attr("Any") = import_attr("typing", "Any");
    using nb::arg;
    // ABC as the base lets Python refuse to instantiate a reader that leaves either method
    // undefined.
    ClassBuilder(m, "BaseChunkReader")
        .base(abc.attr("ABC"))
        .doc(
            "The contract of a regulation graph read strategy: the payload (the stored element mapping) of one "
            "chunk, or one page of a file's payloads in file order.")
        .def_abstract(
            "get_chunk",
            [](nb::handle, nb::handle, nb::handle) -> nb::object {
                // Reached when an override calls up to its parent; a missing chunk is reported by
                // returning None, not by this error.
                raise(PyExc_NotImplementedError, "get_chunk must be implemented by subclasses of BaseChunkReader");
            },
            nb::sig("def get_chunk(self, chunk_id: str, index_name: str) -> dict[str, Any] | None"), arg("chunk_id"),
            arg("index_name"), "The chunk's payload, or None when no such chunk with a payload is stored.")
        .def_abstract(
            "get_file_chunks",
            [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) -> nb::object {
                // Pages count from 0, so with a size of 20 page 2 starts after the first 40
                // payloads.
                raise(PyExc_NotImplementedError,
                      "get_file_chunks must be implemented by subclasses of BaseChunkReader");
            },
            nb::sig("def get_file_chunks(self, file_id: str, index_name: str, page: int, size: int) -> dict[str, "
                    "Any]"),
            arg("file_id"), arg("index_name"), arg("page"), arg("size"),
            "Page `page` (from 0) of the file's payloads, `size` per page: {\"chunks\", \"pagination\"}.")
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_retrieval

VT_MODULE("vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader",
          vt::indexer::graph::regulation::chunk_retrieval::init);
