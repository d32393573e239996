// `vorn_tavrine.data_generator.pii_data_generator`: the PII anonymisation generator.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Gives the package a single export, the anonymisation class, taken from the module that
// implements it, so users need not know that module's path.
void init(nb::module_ &m) {
    vt::init_package(m, "PII text anonymisation data generator.",
                     {{"vorn_tavrine.data_generator.pii_data_generator.pii_text_anonymization_data_generator",
                       {"PIITextAnonymizationDataGenerator"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.data_generator.pii_data_generator", init);
