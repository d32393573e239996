// `vorn_tavrine.data_generator.regulation`: the regulation graph data
// generator. The compliance generator lives in its own subpackage, which this
// package does not import.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Regulation data generators: the regulation graph data generator.",
                     {{"vorn_tavrine.data_generator.regulation.id_regulation_graph_data_generator",
                       {"IDRegulationGraphDataGenerator"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.data_generator.regulation", init);
