// `get_chunk_writer`: the Neo4j writer for a Neo4j capability (subclasses
// included), the generic writer for every other one.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

namespace vt::indexer::graph::regulation::chunk_write {
namespace {

// Maps a capability to a write strategy in a single decision: a Neo4j capability gets the batched
// writer along with the caller's flags, any other gets the generic writer, which takes no flags.
// The classes come from the module attributes bound in `init`. Constructing the Neo4j writer
// already runs its schema statements, so a call to this factory can reach the database and fail
// there.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_write.chunk_writer_factory";
const ModuleHandle this_module{kModule};

nb::object get_chunk_writer(nb::handle capability, nb::handle use_namespaced_id, nb::handle requires_id_namespacing) {
    using namespace nb::literals;
    nb::handle mod = this_module.get();
    // Both flags are dropped on this path. The generic writer keeps the contract's
    // `requires_id_namespacing` of false, so a caller should read that flag from the writer it
    // gets back and not from what it passed in.
    if (!is_neo4j_capability(mod, capability)) return mod.attr("GenericChunkSubgraphWriter")(capability);
    // None means the caller expressed no wish. The argument is then left out so that the
    // constructor's default of true applies; passing None on would store None on the writer. An
    // explicit false takes the call below.
    if (requires_id_namespacing.is_none())
        return mod.attr("Neo4jChunkSubgraphWriter")(capability, "use_namespaced_id"_a = use_namespaced_id);
    return mod.attr("Neo4jChunkSubgraphWriter")(capability, "use_namespaced_id"_a = use_namespaced_id,
                                                "requires_id_namespacing"_a = requires_id_namespacing);
}

void init(nb::module_ &m) {
    m.doc() = "The write-strategy factory of the regulation graph indexer.";
    bind_names(m, "vorn_datastore.core.capabilities.graph_capability", {"BaseGraphCapability"});
    bind_names(m, "vorn_datastore.data_store.neo4j.graph", {"Neo4jGraphCapability"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer",
               {"BaseChunkSubgraphWriter"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer",
               {"GenericChunkSubgraphWriter"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer",
               {"Neo4jChunkSubgraphWriter"});
    // `.none()` is needed for the last argument, because nanobind otherwise turns None away before
    // the function runs.
    m.def("get_chunk_writer", &get_chunk_writer, nb::arg("capability"), nb::arg("use_namespaced_id") = true,
          nb::arg("requires_id_namespacing").none() = nb::none(),
          nb::sig("def get_chunk_writer(capability: BaseGraphCapability, use_namespaced_id: bool = True, "
                  "requires_id_namespacing: bool | None = None) -> BaseChunkSubgraphWriter"),
          "A new writer for the capability: the batched Neo4j writer for a Neo4jGraphCapability (with "
          "`requires_id_namespacing` when it is not None), else the generic writer.");
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_write

VT_MODULE(vt::indexer::graph::regulation::chunk_write::kModule, vt::indexer::graph::regulation::chunk_write::init);
