// The write-strategy contract of the regulation graph indexer,
// `BaseChunkSubgraphWriter`, and the skipped-edge report every writer shares:
// the group key `SkippedEdgeGroupKey`, the log text and its summary renderer.
#include <string>

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer::graph::regulation::chunk_write {
namespace {

// Holds what the writers have in common, so that their results and log lines look alike. A writer
// groups its edges under `SkippedEdgeGroupKey`, collects a (skipped, submitted) pair for the
// groups that fell short, has `format_skipped_edge_summary` turn that mapping into text, and logs
// it with the shared message. The abstract class fixes the two operations and their return values,
// and its namespacing flag is false unless a subclass or instance sets its own.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer";

// The pair under the key ("CITES", "Chunk", "Law") with the counts (2, 5) becomes "CITES
// (Chunk->Law) 2/5". An empty mapping gives an empty string; the writers test for that case before
// they log.
nb::str format_skipped_edge_summary(nb::handle skipped_by_group) {
    nb::list parts;
    for (nb::handle key : skipped_by_group) {
        // Iterating a mapping gives its keys only, so the counts are looked up: item 0 is skipped,
        // item 1 submitted.
        nb::object counts = subscript(skipped_by_group, key);
        parts.append(
            vt::str(cat(plain_text(item(key, 0)), " (", plain_text(item(key, 1)), "->", plain_text(item(key, 2)), ") ",
                        plain_text(item(counts, 0)), "/", plain_text(item(counts, 1)))));
    }
    return nb::str(nb::str("; ").attr("join")(parts));
}

void init(nb::module_ &m) {
    m.doc() = "The subgraph writer contract and the skipped-edge report shared by every writer.";
    nb::object typing = import("typing");
    m.attr("Any") = typing.attr("Any");
    m.attr("Node") = import_attr("vorn_core.schema.graph", "Node");
    m.attr("Edge") = import_attr("vorn_core.schema.graph", "Edge");
    m.attr("logging") = import("logging");
    nb::object optional_str = typing.attr("Optional")[nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type))];
    // The field order is part of the contract: the renderer above and the Neo4j writer read the
    // key by position, 0 for the relation, 1 for the source and 2 for the target.
    nb::list fields;
    fields.append(nb::make_tuple("relation", nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type))));
    fields.append(nb::make_tuple("source_type", optional_str));
    fields.append(nb::make_tuple("target_type", optional_str));
    // A named tuple compares and hashes by value, so two edges with the same three names land in
    // the same dict entry.
    nb::object key = typing.attr("NamedTuple")("SkippedEdgeGroupKey", fields);
    // `NamedTuple` takes the module name from the calling Python frame, and a call from C++ has no
    // frame of this module; the name is therefore set by hand, which pickling relies on to find
    // the class.
    key.attr("__module__") = kModule;
    key.attr("__doc__") =
        "One group of edges in the skipped-edge report: the relation type and the two endpoint labels "
        "(either may be None).";
    m.attr("SkippedEdgeGroupKey") = key;
    // The writers pass this text and its three values to the logger separately: edges skipped,
    // edges submitted, then the rendered summary. The order of the values has to match the
    // placeholders.
    m.attr("SKIPPED_EDGES_LOG_MESSAGE") = "Skipped %d of %d edge(s), endpoint node not found: %s";
    m.def("format_skipped_edge_summary", &format_skipped_edge_summary, nb::arg("skipped_by_group"),
          nb::sig("def format_skipped_edge_summary(skipped_by_group: dict[SkippedEdgeGroupKey, tuple[int, int]]) -> "
                  "str"),
          "Renders the skipped-edge counts as \"RELATION (Source->Target) skipped/submitted\" entries joined by "
          "\"; \", in the mapping's order.");

    nb::object abc = import("abc");
    m.attr("ABC") = abc.attr("ABC");
    using nb::arg;
    ClassBuilder(m, "BaseChunkSubgraphWriter")
        .base(abc.attr("ABC"))
        .doc(
            "The contract of a regulation graph write strategy: upsert a chunk's nodes and edges (every node "
            "before any edge, edges with a missing endpoint skipped and reported) and patch a stored chunk's "
            "payload. `requires_id_namespacing` tells the caller whether ids must carry its namespace.")
        .attr("requires_id_namespacing", nb::bool_(false))
        .def_abstract(
            "upsert_subgraph",
            [](nb::handle, nb::handle, nb::handle, nb::handle) -> nb::object {
                // A subclass that passes the call up to this body gets an error and not a count
                // that looks like a real result.
                raise(PyExc_NotImplementedError,
                      "upsert_subgraph must be implemented by subclasses of BaseChunkSubgraphWriter");
            },
            nb::sig("def upsert_subgraph(self, nodes: list[Node], edges: list[Edge], skip_log_level: int = "
                    "logging.WARNING) -> tuple[int, int]"),
            arg("nodes"), arg("edges"), arg("skip_log_level") = 30,
            "Writes the nodes, then the edges; gives (nodes written, edges written).")
        .def_abstract(
            "patch_chunk_payload",
            [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) -> nb::object {
                // Raises for the same reason: a returned 0 would read as "no chunk matched".
                raise(PyExc_NotImplementedError,
                      "patch_chunk_payload must be implemented by subclasses of BaseChunkSubgraphWriter");
            },
            nb::sig("def patch_chunk_payload(self, chunk_id: str, index_name: str, element_json: str, order: "
                    "typing.Any) -> int"),
            arg("chunk_id"), arg("index_name"), arg("element_json"), arg("order").none(),
            "Overwrites a stored Chunk node's payload and sort key; gives how many Chunk nodes matched.")
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_write

VT_MODULE(vt::indexer::graph::regulation::chunk_write::kModule, vt::indexer::graph::regulation::chunk_write::init);
