// `vorn_tavrine.indexer.fulltext`: the full-text chunk indexer.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the package and names its one listed class together with the module that defines it.
void init(nb::module_ &m) {
    vt::init_package(m, "Full-text indexer module.",
                     {{"vorn_tavrine.indexer.fulltext.fulltext_db_indexer", {"FulltextDBIndexer"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.fulltext", init);
