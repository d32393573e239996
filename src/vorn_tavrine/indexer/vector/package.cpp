// `vorn_tavrine.indexer.vector`: the vector chunk indexer.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Hands init_package the package docstring and a table naming the submodule that VectorDBIndexer
// comes from.
void init(nb::module_ &m) {
    vt::init_package(m, "Vector indexer module.",
                     {{"vorn_tavrine.indexer.vector.vector_db_indexer", {"VectorDBIndexer"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.vector", init);
