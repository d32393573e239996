// `vorn_tavrine.indexer.graph`: the regulation graph indexer and the LightRAG
// and LlamaIndex graph RAG indexers. The Graphiti indexer, the graph RAG
// contract and the schema validator are reached through their own modules.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m,
                     "Package containing Graph Indexer modules.\n\n"
                     "GraphIndexer: the regulation graph indexer.\n"
                     "LightRAGGraphRAGIndexer: the LightRAG graph RAG indexer.\n"
                     "LlamaIndexGraphRAGIndexer: the LlamaIndex property-graph indexer.",
                     {{"vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer", {"LightRAGGraphRAGIndexer"}},
                      {"vorn_tavrine.indexer.graph.llama_index_graph_rag_indexer", {"LlamaIndexGraphRAGIndexer"}},
                      {"vorn_tavrine.indexer.graph.regulation.graph_indexer", {"GraphIndexer"}}},
                     // Loaded in the order above; listed with the regulation indexer first.
                     {"GraphIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.graph", init);
