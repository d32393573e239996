// `vorn_tavrine.indexer.graph`: the graph indexers. Nothing is exported yet;
// the regulation graph strategies are reached through their own packages.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) { vt::init_package(m, "Package containing Graph Indexer modules.", {}); }

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.graph", init);
