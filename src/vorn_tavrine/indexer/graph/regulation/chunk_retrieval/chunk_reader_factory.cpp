// `get_chunk_reader`: the Neo4j reader for a Neo4j capability (subclasses
// included); every other back-end is refused with a type error.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

namespace vt::indexer::graph::regulation::chunk_retrieval {
namespace {

// Chooses the reader when it is called. The factory function first puts the capability through a
// check, then takes the reader class from its own Python module and constructs it with the two
// arguments it was given. `init` binds that class on the module, so it has to have run before the
// first call.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory";
const ModuleHandle this_module{kModule};

nb::object get_chunk_reader(nb::handle capability, nb::handle use_namespaced_id) {
    nb::handle mod = this_module.get();
    // The result is not used, so a refusal can only arrive as an exception; the check has to stay
    // ahead of the constructor call.
    require_neo4j_capability(mod, capability);
    // The class is looked up on the module at each call, and nothing is cached: two calls with one
    // capability give two readers.
    return mod.attr("Neo4jChunkReader")(capability, use_namespaced_id);
}

void init(nb::module_ &m) {
    m.doc() = "The read-strategy factory of the regulation graph indexer.";
    bind_names(m, "vorn_datastore.core.capabilities.graph_capability", {"BaseGraphCapability"});
    bind_names(m, "vorn_datastore.data_store.neo4j.graph", {"Neo4jGraphCapability"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader", {"BaseChunkReader"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader", {"Neo4jChunkReader"});
    m.attr("_UNSUPPORTED_BACKEND_MSG") =
        "GraphIndexer only supports Neo4jGraphCapability for chunk retrieval; got {backend}.";
    m.def("get_chunk_reader", &get_chunk_reader, nb::arg("capability"), nb::arg("use_namespaced_id") = true,
          nb::sig("def get_chunk_reader(capability: BaseGraphCapability, use_namespaced_id: bool = True) -> "
                  "BaseChunkReader"),
          "A new Neo4j reader for a Neo4jGraphCapability; TypeError for any other capability.");
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_retrieval

VT_MODULE(vt::indexer::graph::regulation::chunk_retrieval::kModule,
          vt::indexer::graph::regulation::chunk_retrieval::init);
