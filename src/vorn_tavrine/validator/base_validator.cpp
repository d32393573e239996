// `BaseValidator`: the contract of every validator. `validate` applies the
// applicability rule (an input whose extension is not in a non-empty
// `applicable_extensions` list passes untouched) and otherwise returns what the
// concrete `_validate` returns.
#include "vorn_tavrine/validator/base_validator.hpp"

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::validator {
namespace {

// Implements the Python base class that concrete validators extend, plus C++ helpers for their
// modules. A judgement enters at validate, which reads the extension list from the instance and
// either builds a passing result itself or hands the input to the instance's _validate. Settings
// are kept as attributes on the Python object, so construct has to run before validate can read
// them. Validators with one limit reach that constructor through init_limited and build their
// results with limit_result.
constexpr const char *kModule = "vorn_tavrine.validator.base_validator";
const ModuleHandle this_module{kModule};

namespace names {
const Name stop_on_failure{"stop_on_failure"}, applicable_extensions{"applicable_extensions"}, logger{"logger"},
    extension{"extension"}, is_valid{"is_valid"}, source_validator{"source_validator"}, message{"message"},
    params{"params"}, validate_step{"_validate"};
}  // namespace names

nb::object result_class() { return import_attr("vorn_tavrine.validator.model.validator_result", "ValidatorResult"); }

// Stores the extension list as the object it was given, without copying or normalising it, so a
// later change to that list changes which inputs validate skips.
void construct(nb::handle self, nb::handle stop_on_failure, nb::handle applicable_extensions) {
    nb::setattr(self, names::stop_on_failure, stop_on_failure);
    nb::setattr(self, names::applicable_extensions, applicable_extensions);
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
}

nb::object validate(nb::handle self, nb::handle input) {
    nb::object extensions = self.attr(names::applicable_extensions);
    // None is tested first because taking the length of None would raise; None and an empty list
    // both mean that no input is skipped.
    if (!extensions.is_none() && length(extensions) > 0) {
        nb::object extension = input.attr(names::extension);
        // The extension is looked up as it stands: with ["csv", "txt"], an input "pdf" is skipped
        // and passes, while "csv" goes on to _validate.
        if (!contains(extensions, extension)) {
            log::debug(self.attr(names::logger),
                       cat("Skipping validation for ", plain_text(extension), " because it is not applicable."));
            nb::dict fields;
            fields[names::is_valid] = nb::bool_(true);
            fields[names::source_validator] = class_name(self);
            return call(result_class(), nb::tuple(), fields);
        }
    }
    // The lookup goes through the instance, so a subclass's override runs; whatever it raises
    // reaches the caller unchanged.
    return self.attr(names::validate_step)(input);
}

}  // namespace

nb::object base_validator_class() { return import_attr(kModule, "BaseValidator"); }

void check_positive_limit(nb::handle limit, const char *name) {
    if (compare(limit, nb::int_(0), Py_LE)) raise(PyExc_ValueError, cat(name, " must be greater than 0"));
}

// Both outcomes carry the measured value and the limit in params. The message is stored as a
// template, so limit_key has to match the placeholder in it, as file_size_max_file_size does for
// the size check.
nb::object limit_result(nb::handle self, bool is_valid, const char *message, const char *measured_key,
                        nb::handle measured, const char *limit_key, nb::handle limit) {
    nb::dict params;
    params[measured_key] = measured;
    params[limit_key] = limit;
    nb::dict fields;
    fields[names::is_valid] = nb::bool_(is_valid);
    if (!is_valid) fields[names::message] = str(message);
    fields[names::source_validator] = class_name(self);
    fields[names::params] = params;
    return call(result_class(), nb::tuple(), fields);
}

void init_limited(nb::handle self, const char *limit_name, nb::handle limit, nb::handle stop_on_failure,
                  nb::handle applicable_extensions) {
    // The check is called through self, so it can be overridden, and it runs first: a rejected
    // limit raises before any attribute is set.
    self.attr("_validate_input")(limit);
    base_validator_class().attr("__init__")(self, stop_on_failure, applicable_extensions);
    nb::setattr(self, limit_name, limit);
}

}  // namespace vt::validator

namespace {

void init(nb::module_ &m) {
    // These names have to be bound before the class is built, since the builder reads ABC back
    // from the module.
    vt::bind_names(m, "abc", {"ABC"});
    vt::log::bind_logger_manager(m);
    vt::bind_names(m, "vorn_tavrine.validator.model.validator_input", {"ValidatorInput"});
    vt::bind_names(m, "vorn_tavrine.validator.model.validator_result", {"ValidatorResult"});

    vt::ClassBuilder(m, "BaseValidator")
        .base(m.attr("ABC"))
        .doc("Validator contract: judges one `ValidatorInput` and returns one `ValidatorResult`.")
        .def("__init__", &vt::validator::construct, nb::arg("stop_on_failure") = false,
             nb::arg("applicable_extensions").none() = nb::none(),
             nb::sig("def __init__(self, stop_on_failure: bool = False, applicable_extensions: list[str] | None = "
                     "None) -> None"),
             "`stop_on_failure`: whether a `PipelineValidator` stops after this validator fails.\n"
             "`applicable_extensions`: the extensions (lower case, without the dot) this validator judges; None or\n"
             "an empty list: every input.")
        .def("validate", &vt::validator::validate, nb::arg("file_validation_input"),
             nb::sig("def validate(self, file_validation_input: ValidatorInput) -> ValidatorResult"),
             "Judges the input: an input whose extension is not in a non-empty `applicable_extensions` passes\n"
             "without being read (one debug line); any other gets the result of `_validate`.")
        .def_abstract(
            "_validate",
            [](nb::handle, nb::handle) -> nb::object {
                // Raises instead of returning, so an override that delegates to the base method
                // gets NotImplementedError rather than a result.
                vt::raise(PyExc_NotImplementedError, "Subclasses must implement this method");
            },
            nb::arg("file_validation_input"),
            nb::sig("def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult"),
            "Judges an applicable input; every concrete validator implements it.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.validator.base_validator", init);
