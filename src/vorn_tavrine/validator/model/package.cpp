// `vorn_tavrine.validator.model`: the records of the validators.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::validator::model {
namespace {

// Hands init_package the package's description and a table pairing each record class with the
// submodule it comes from, so another record would need its own row here.
void init(nb::module_ &m) {
    init_package(m, "The records of the validators: the input under validation and the result of one validator.",
                 {{"vorn_tavrine.validator.model.validator_input", {"ValidatorInput"}},
                  {"vorn_tavrine.validator.model.validator_result", {"ValidatorResult"}}});
}

}  // namespace
}  // namespace vt::validator::model

VT_PACKAGE("vorn_tavrine.validator.model", vt::validator::model::init);
