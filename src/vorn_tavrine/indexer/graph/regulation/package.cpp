// `vorn_tavrine.indexer.graph.regulation`: the regulation graph indexer's
// package: it exports `GraphIndexer`. Its chunk-subgraph strategies live in
// `chunk_write`, `chunk_deletion` and `chunk_retrieval`, which it does not export.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m,
                     "The regulation graph indexer: its write, delete and read strategies are in the subpackages "
                     "chunk_write, chunk_deletion and chunk_retrieval.",
                     {{"vorn_tavrine.indexer.graph.regulation.graph_indexer", {"GraphIndexer"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.graph.regulation", init);
