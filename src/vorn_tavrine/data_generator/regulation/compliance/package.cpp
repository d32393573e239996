// `vorn_tavrine.data_generator.regulation.compliance`: the regulation
// compliance data generator and its two response schemas.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the package by handing its description and three pairs of source module and exported
// name to the shared helper. The models module is listed twice because the pairs follow the
// alphabetical order of the exported names.
void init(nb::module_ &m) {
    vt::init_package(m, "Regulation compliance extraction: concepts and obligations of article chunks.",
                     {{"vorn_tavrine.data_generator.regulation.compliance.models", {"ConceptExtractionOutput"}},
                      {"vorn_tavrine.data_generator.regulation.compliance.id_regulation_compliance_data_generator",
                       {"IDRegulationComplianceDataGenerator"}},
                      {"vorn_tavrine.data_generator.regulation.compliance.models", {"ObligationExtractionOutput"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.data_generator.regulation.compliance", init);
