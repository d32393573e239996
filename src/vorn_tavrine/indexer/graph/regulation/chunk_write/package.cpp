// `vorn_tavrine.indexer.graph.regulation.chunk_write`: the write strategies
// of the regulation graph indexer and their factory.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(
        m, "Regulation graph write strategies: the contract, the Neo4j and the generic writer, and their factory.",
        {{"vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer", {"BaseChunkSubgraphWriter"}},
         {"vorn_tavrine.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer",
          {"GenericChunkSubgraphWriter"}},
         {"vorn_tavrine.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer",
          {"Neo4jChunkSubgraphWriter"}},
         {"vorn_tavrine.indexer.graph.regulation.chunk_write.chunk_writer_factory", {"get_chunk_writer"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.graph.regulation.chunk_write", init);
