// `vorn_tavrine.indexer.graph.utils`: exports nothing; its modules are reached
// by their own paths.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) { vt::init_package(m, "Utilities of the graph indexers.", {}); }

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.graph.utils", init);
