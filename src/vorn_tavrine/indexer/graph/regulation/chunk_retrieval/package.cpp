// `vorn_tavrine.indexer.graph.regulation.chunk_retrieval`: the read
// strategies of the regulation graph indexer and their factory.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the package module by handing `init_package` a doc text and a table that pairs each
// submodule with the public name wanted from it; a further public name needs its own entry there.
void init(nb::module_ &m) {
    vt::init_package(
        m, "Regulation graph read strategies: the contract, the Neo4j reader and their factory.",
        {{"vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader", {"BaseChunkReader"}},
         {"vorn_tavrine.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader", {"Neo4jChunkReader"}},
         {"vorn_tavrine.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory", {"get_chunk_reader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.graph.regulation.chunk_retrieval", init);
