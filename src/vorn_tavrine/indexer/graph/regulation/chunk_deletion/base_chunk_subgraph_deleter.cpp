// `BaseChunkSubgraphDeleter`: the deletion-strategy contract of the regulation
// graph indexer. Within one namespace a chunk's exclusive content goes with
// it; content another Chunk node still mentions stays.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer::graph::regulation::chunk_deletion {
namespace {

// Publishes an abstract Python class whose four methods carry signatures and docs but no
// behaviour. Each method body calls one shared helper that raises NotImplementedError, so a
// concrete deleter has to supply its own deletes and its own existence check. The helper is marked
// noreturn because the method lambdas promise an object yet have no return statement. The three
// delete methods share one result shape, a tuple of node, edge and chunk counts, which lets a
// caller treat them alike.
[[noreturn]] nb::object not_implemented(const char *operation) {
    raise(PyExc_NotImplementedError, cat(operation, " must be implemented by subclasses of BaseChunkSubgraphDeleter"));
}

// Runs once the module object exists and fills it with the ABC name and the contract class.
void init(nb::module_ &m) {
    m.doc() = "The chunk deleter contract of the regulation graph indexer.";
    nb::object abc = import("abc");
    // The same ABC object is both published on the module and used as the base below.
    m.attr("ABC") = abc.attr("ABC");
    using nb::arg;
    // With ABC as the base, Python can refuse to instantiate a subclass that leaves an abstract
    // method undefined. The bodies are reached when an override calls up to its parent.
    ClassBuilder(m, "BaseChunkSubgraphDeleter")
        .base(abc.attr("ABC"))
        .doc(
            "The contract of a regulation graph deletion strategy. Every deletion gives (nodes_deleted, "
            "edges_deleted, chunks_deleted); a content node goes only when no Chunk node of the namespace outside "
            "the deletion still mentions it.")
        .def_abstract(
            "delete_chunk_subgraph",
            [](nb::handle, nb::handle, nb::handle) -> nb::object { not_implemented("delete_chunk_subgraph"); },
            nb::sig("def delete_chunk_subgraph(self, chunk_id: str, index_name: str) -> tuple[int, int, int]"),
            arg("chunk_id"), arg("index_name"), "Deletes what the chunk owns exclusively, and its Chunk node.")
        .def_abstract(
            "delete_chunks_subgraph",
            [](nb::handle, nb::handle, nb::handle) -> nb::object { not_implemented("delete_chunks_subgraph"); },
            nb::sig("def delete_chunks_subgraph(self, chunk_ids: list[str], index_name: str) -> tuple[int, int, int]"),
            arg("chunk_ids"), arg("index_name"),
            "Deletes what the listed chunks own together, and their Chunk nodes; an empty list is a no-op.")
        .def_abstract(
            "delete_file_subgraph",
            [](nb::handle, nb::handle, nb::handle) -> nb::object { not_implemented("delete_file_subgraph"); },
            nb::sig("def delete_file_subgraph(self, file_id: str, index_name: str) -> tuple[int, int, int]"),
            arg("file_id"), arg("index_name"), "Deletes what the file's chunks own, and their Chunk nodes.")
        .def_abstract(
            "check_chunk_exists",
            [](nb::handle, nb::handle, nb::handle) -> nb::object { not_implemented("check_chunk_exists"); },
            nb::sig("def check_chunk_exists(self, chunk_id: str, index_name: str) -> bool"), arg("chunk_id"),
            arg("index_name"), "Whether a Chunk node of the raw chunk id exists in the namespace.")
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_deletion

VT_MODULE("vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter",
          vt::indexer::graph::regulation::chunk_deletion::init);
