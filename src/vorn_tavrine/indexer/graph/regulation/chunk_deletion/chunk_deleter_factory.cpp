// `get_chunk_deleter`: the Neo4j deleter for a Neo4j capability (subclasses
// included); every other back-end is refused with a type error.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

namespace vt::indexer::graph::regulation::chunk_deletion {
namespace {

// Chooses the deletion strategy for a graph capability in two steps: a check that refuses
// unsupported back-ends, then construction of the Neo4j deleter. The class is looked up on this
// Python module at call time, so init must have bound its name first. The module name is held in
// one constant because the handle and the registration must agree on it.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory";
const ModuleHandle this_module{kModule};

nb::object get_chunk_deleter(nb::handle capability, nb::handle use_namespaced_id) {
    nb::handle mod = this_module.get();
    // The check comes first and leaves by exception, so a refused capability never reaches the
    // constructor.
    require_neo4j_capability(mod, capability);
    return mod.attr("Neo4jChunkSubgraphDeleter")(capability, use_namespaced_id);
}

void init(nb::module_ &m) {
    m.doc() = "The deletion-strategy factory of the regulation graph indexer.";
    bind_names(m, "vorn_datastore.core.capabilities.graph_capability", {"BaseGraphCapability"});
    bind_names(m, "vorn_datastore.data_store.neo4j.graph", {"Neo4jGraphCapability"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter",
               {"BaseChunkSubgraphDeleter"});
    // get_chunk_deleter reads this name from the module; without the binding the lookup would fail
    // at the first call.
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter",
               {"Neo4jChunkSubgraphDeleter"});
    // The text is stored with its {backend} placeholder still unfilled.
    m.attr("_UNSUPPORTED_BACKEND_MSG") =
        "GraphIndexer only supports Neo4jGraphCapability for chunk deletion; got {backend}.";
    m.def("get_chunk_deleter", &get_chunk_deleter, nb::arg("capability"), nb::arg("use_namespaced_id") = true,
          nb::sig("def get_chunk_deleter(capability: BaseGraphCapability, use_namespaced_id: bool = True) -> "
                  "BaseChunkSubgraphDeleter"),
          "A new Neo4j deleter for a Neo4jGraphCapability; TypeError for any other capability.");
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_deletion

VT_MODULE(vt::indexer::graph::regulation::chunk_deletion::kModule,
          vt::indexer::graph::regulation::chunk_deletion::init);
