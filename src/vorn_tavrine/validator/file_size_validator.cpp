// `FileSizeValidator`: fails an input whose size in bytes is greater than a
// limit. It judges the record's `size` alone and never touches the handle.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/validator/base_validator.hpp"

namespace vt::validator {
namespace {

// Compares the size recorded on the input with the instance's limit and reports both in the
// result. The constructor goes through init_limited, which has _validate_input check the limit
// before storing it as max_file_size, the attribute that validate reads on each judgement.
// Extension filtering has already happened in the base class by the time this code runs.
constexpr const char *kMessage = "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes.";

// The comparison is made on the Python objects, so neither value is narrowed to a C++ integer. It
// is strict: with the default limit, 10485760 bytes pass and 10485761 fail.
nb::object validate(nb::handle self, nb::handle input) {
    nb::object size = input.attr("size");
    nb::object limit = self.attr("max_file_size");
    bool exceeded = compare(size, limit, Py_GT);
    return limit_result(self, !exceeded, kMessage, "file_size_input_file_size", size, "file_size_max_file_size", limit);
}

// BaseValidator is bound first because the builder reads it from the module as the base class.
void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.validator.base_validator", {"BaseValidator"});
    bind_names(m, "vorn_tavrine.validator.model.validator_input", {"ValidatorInput"});
    bind_names(m, "vorn_tavrine.validator.model.validator_result", {"ValidatorResult"});
    ClassBuilder(m, "FileSizeValidator")
        .base(m.attr("BaseValidator"))
        .doc("Fails an input larger than `max_file_size` bytes; by default a failure stops a pipeline.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle limit, nb::handle stop_on_failure, nb::handle applicable_extensions) {
                // The attribute name given here has to stay the same as the one validate reads,
                // since init_limited sets it by this string.
                init_limited(self, "max_file_size", limit, stop_on_failure, applicable_extensions);
            },
            nb::arg("max_file_size") = 10 * 1024 * 1024, nb::arg("stop_on_failure") = true,
            nb::arg("applicable_extensions").none() = nb::none(),
            nb::sig("def __init__(self, max_file_size: int = 10485760, stop_on_failure: bool = True, "
                    "applicable_extensions: list[str] | None = None) -> None"),
            "Raises ValueError when `max_file_size` is not greater than 0.")
        .def("_validate", &validate, nb::arg("file_validation_input"),
             nb::sig("def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult"),
             "Passes when the input's `size` is at most `max_file_size`.")
        .def(
            "_validate_input",
            [](nb::handle, nb::handle max_file_size) { check_positive_limit(max_file_size, "max_file_size"); },
            nb::arg("max_file_size").none(), nb::sig("def _validate_input(self, max_file_size: int) -> None"),
            "Raises ValueError \"max_file_size must be greater than 0\" for a limit of 0 or less.")
        .build();
}

}  // namespace
}  // namespace vt::validator

VT_MODULE("vorn_tavrine.validator.file_size_validator", vt::validator::init);
