// `vorn_tavrine.orv_router.id_regulation`: the regulation chunker router.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Offers the router class at package level through a one-row table of submodule path and class
// name.
void init(nb::module_ &m) {
    vt::init_package(
        m, "Regulation chunker router.",
        {{"vorn_tavrine.orv_router.id_regulation.id_regulation_chunker_router", {"IDRegulationChunkerRouter"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.orv_router.id_regulation", init);
