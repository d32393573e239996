// `vorn_tavrine.indexer.graph.regulation.chunk_deletion`: the deletion
// strategies of the regulation graph indexer and their factory.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Hands init_package three submodules, each with the one name taken from it. The list runs from
// the contract to the deleter derived from it to the factory that creates that deleter, so among
// the three each depends on earlier entries alone.
void init(nb::module_ &m) {
    vt::init_package(
        m, "Regulation graph deletion strategies: the contract, the Neo4j deleter and their factory.",
        {{"vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter",
          {"BaseChunkSubgraphDeleter"}},
         {"vorn_tavrine.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter",
          {"Neo4jChunkSubgraphDeleter"}},
         {"vorn_tavrine.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory", {"get_chunk_deleter"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.graph.regulation.chunk_deletion", init);
