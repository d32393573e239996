// `vorn_tavrine.indexer`: the indexer contract. The implementations live in
// their own subpackages, so importing this package loads no store client.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Indexers: the contract that every chunk indexer implements.",
                     {{"vorn_tavrine.indexer.base_indexer", {"BaseIndexer"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer", init);
