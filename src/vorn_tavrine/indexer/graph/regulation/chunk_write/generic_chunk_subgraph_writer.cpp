// `GenericChunkSubgraphWriter`: the portable write strategy for any graph
// capability without a batched writer of its own: one `upsert_node` per node,
// then one `upsert_relationship` per edge, each awaited through `syncify`
// before the next; a null relationship result is an edge skipped for a
// missing endpoint.
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer::graph::regulation::chunk_write {
namespace {

// Writes a subgraph with nothing but the two upsert calls that a graph capability offers, and
// works out from their results which edges were left out. Two dicts under the same group key, one
// counting edges sent and one counting edges stored, are compared after the last edge to build the
// skipped-edge report. The constructor leaves the capability and a logger on the instance, and the
// upsert reads both from there. Patching a payload is refused outright.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer";
const ModuleHandle this_module{kModule};

namespace names {
const Name type{"type"}, source_type{"source_type"}, target_type{"target_type"}, capability{"capability"},
    logger{"logger"};
}  // namespace names

// Both arguments are iterated and later measured with `length`, so they have to be lists or
// similar; a generator would not do. An exception from one of the calls ends the method at once,
// without the report for the edges handled so far.
nb::object upsert_subgraph(nb::handle self, nb::handle nodes, nb::handle edges, nb::handle skip_log_level) {
    using namespace nb::literals;
    nb::handle mod = this_module.get();
    nb::object capability = self.attr(names::capability);
    // The nodes go first because an edge is stored only when both its endpoints are found; edges
    // may point at nodes from this same call.
    for (nb::handle node : nodes) mod.attr("syncify")(capability.attr("upsert_node"))("node"_a = node);
    nb::object key_type = this_module.attr("SkippedEdgeGroupKey");
    // `submitted` gets an entry for every group that occurs, `written` only for groups with at
    // least one stored edge. Reads of `written` therefore need the default of 0.
    nb::dict submitted, written;
    for (nb::handle edge : edges) {
        nb::object key = key_type(edge.attr(names::type), edge.attr(names::source_type), edge.attr(names::target_type));
        // Counted before the call, so an edge is in `submitted` whatever its result turns out to
        // be.
        submitted[key] = nb::int_(as_long_long(get_item(submitted, key, nb::int_(0))) + 1);
        nb::object result = mod.attr("syncify")(capability.attr("upsert_relationship"))("edge"_a = edge);
        if (!result.is_none()) written[key] = nb::int_(as_long_long(get_item(written, key, nb::int_(0))) + 1);
    }
    long long edges_written = 0;
    for (auto [key, count] : written) edges_written += as_long_long(count);
    nb::dict skipped;
    for (auto [key, count] : submitted) {
        const long long sent = as_long_long(count), done = as_long_long(get_item(written, key, nb::int_(0)));
        // With 5 sent and 3 stored the group gets (2, 5); with none stored, (5, 5). A group stored
        // in full gets no entry, which keeps it out of the report.
        if (done < sent) skipped[key] = nb::make_tuple(nb::int_(sent - done), nb::int_(sent));
    }
    const long long n = static_cast<long long>(length(edges));
    // One line for the whole call, and none when nothing was skipped. The first number covers all
    // groups: 12 edges with 9 stored log 3 of 12, and the summary splits those 3 by group.
    if (nb::len(skipped) > 0)
        self.attr(names::logger)
            .attr("log")(skip_log_level, this_module.attr("SKIPPED_EDGES_LOG_MESSAGE"), nb::int_(n - edges_written),
                         nb::int_(n), this_module.attr("format_skipped_edge_summary")(skipped));
    // The results of `upsert_node` are not read, so the first number is the count of nodes handed
    // in, while the second counts confirmed edges.
    return nb::make_tuple(nb::int_(length(nodes)), nb::int_(edges_written));
}

void init(nb::module_ &m) {
    m.doc() = "The generic chunk subgraph writer: one capability call per node and per edge, for any graph store.";
    m.attr("Any") = import_attr("typing", "Any");
    m.attr("logging") = import("logging");
    log::bind_logger_manager(m);
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    bind_names(m, "vorn_core.schema.graph", {"Edge", "Node"});
    bind_names(m, "vorn_datastore.core.capabilities.graph_capability", {"BaseGraphCapability"});
    bind_names(
        m, "vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer",
        {"BaseChunkSubgraphWriter", "SKIPPED_EDGES_LOG_MESSAGE", "SkippedEdgeGroupKey", "format_skipped_edge_summary"});
    // Kept on the module and read when the error is raised in `patch_chunk_payload`.
    m.attr("_UNSUPPORTED_PATCH_MSG") =
        "GenericChunkSubgraphWriter cannot patch a chunk payload: matching an existing Chunk node by id and "
        "reporting how many it matched has no portable BaseGraphCapability equivalent. Use a backend with a "
        "dedicated writer (currently Neo4j) to patch chunk metadata.";

    using nb::arg;
    // `requires_id_namespacing` is not set here, so the false of the base class holds and callers
    // pass ids without a namespace.
    ClassBuilder(m, "GenericChunkSubgraphWriter")
        .base(m.attr("BaseChunkSubgraphWriter"))
        .doc(
            "Writes regulation chunk subgraphs through any graph capability, one `upsert_node` per node and one "
            "`upsert_relationship` per edge; ids stay un-namespaced and payload patches are not supported.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle capability) {
                nb::setattr(self, "capability", capability);
                // The upsert takes its logger from the instance, so a subclass with a constructor
                // of its own has to set this attribute as well as `capability`.
                nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
            },
            nb::sig("def __init__(self, capability: BaseGraphCapability) -> None"), arg("capability"),
            "Keeps the capability; makes no call to it.")
        .def("upsert_subgraph", &upsert_subgraph,
             nb::sig("def upsert_subgraph(self, nodes: list[Node], edges: list[Edge], skip_log_level: int = "
                     "logging.WARNING) -> tuple[int, int]"),
             arg("nodes"), arg("edges"), arg("skip_log_level") = 30,
             "Upserts every node, then every edge; gives (nodes submitted, edges the capability stored).")
        .def(
            "patch_chunk_payload",
            [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) -> nb::object {
                // Raising keeps this case apart from a return of 0, which by the contract means
                // that no chunk node matched.
                raise(PyExc_NotImplementedError, to_utf8(this_module.attr("_UNSUPPORTED_PATCH_MSG")));
            },
            nb::sig("def patch_chunk_payload(self, chunk_id: str, index_name: str, element_json: str, order: "
                    "typing.Any) -> int"),
            arg("chunk_id"), arg("index_name"), arg("element_json"), arg("order").none(),
            "Always raises NotImplementedError: the generic capability cannot update only an existing node.")
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_write

VT_MODULE(vt::indexer::graph::regulation::chunk_write::kModule, vt::indexer::graph::regulation::chunk_write::init);
