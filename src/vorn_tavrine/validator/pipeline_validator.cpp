// `PipelineValidator`: runs its validators in order on one input and returns
// their results, stopping after a failed result of a validator whose
// `stop_on_failure` is true. A failed result is data; an error ends the run.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::validator {
namespace {

// Validators run in the order they were added, and nothing here filters duplicates: one added
// twice runs twice. Returning `self` is what allows `add_validator(a).add_validator(b)`.
nb::object add_validator(nb::handle self, nb::handle validator) {
    self.attr("validators").attr("append")(validator);
    return nb::borrow(self);
}

// With validators A, B and C, where A passes and B fails with `stop_on_failure` true, the list
// holds the results of A and B, and C never runs. An empty pipeline returns an empty list. An
// error raised by a validator leaves through here, and the results gathered so far are lost.
nb::list validate(nb::handle self, nb::handle input) {
    nb::list results;
    for (nb::handle validator : to_list(self.attr("validators"))) {
        nb::object result = validator.attr("validate")(input);
        // Appended before the stop check, so the failed result that ends the run is also the last
        // one in the list.
        results.append(result);
        // The flag belongs to the validator that just failed; a failure without it lets the chain
        // go on.
        if (!truthy(result.attr("is_valid")) && truthy(validator.attr("stop_on_failure"))) break;
    }
    return results;
}

void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.validator.base_validator", {"BaseValidator"});
    bind_names(m, "vorn_tavrine.validator.model.validator_input", {"ValidatorInput"});
    bind_names(m, "vorn_tavrine.validator.model.validator_result", {"ValidatorResult"});
    ClassBuilder(m, "PipelineValidator")
        .doc("An ordered chain of validators run on one input.")
        .def(
            "__init__", [](nb::handle self) { nb::setattr(self, "validators", nb::list()); },
            nb::sig("def __init__(self) -> None"), "Starts with no validators.")
        .def("add_validator", &add_validator, nb::arg("validator"),
             nb::sig("def add_validator(self, validator: BaseValidator) -> PipelineValidator"),
             "Appends the validator and returns the pipeline, so calls chain.")
        .def("validate", &validate, nb::arg("file_validation_input"),
             nb::sig("def validate(self, file_validation_input: ValidatorInput) -> list[ValidatorResult]"),
             "Runs the validators in order and returns their results; the run stops after a failed result of a\n"
             "validator whose `stop_on_failure` is true. The input is neither rewound nor closed.")
        .build();
}

}  // namespace
}  // namespace vt::validator

VT_MODULE("vorn_tavrine.validator.pipeline_validator", vt::validator::init);
