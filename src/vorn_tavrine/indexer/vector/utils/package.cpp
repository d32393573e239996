// `vorn_tavrine.indexer.vector.utils`: data-store construction for the vector indexer.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Hands init_package the package docstring and a table that names vector_db_utils as the source of
// the two functions offered here.
void init(nb::module_ &m) {
    vt::init_package(m, "Package containing utility modules for Vector Indexer.",
                     {{"vorn_tavrine.indexer.vector.utils.vector_db_utils",
                       {"create_datastore_instance", "redact_em_invoker_kwargs"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.indexer.vector.utils", init);
