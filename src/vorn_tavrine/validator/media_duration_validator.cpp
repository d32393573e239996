// `MediaDurationValidator`: fails an audio or video file that plays longer
// than a limit. The duration is the first general track's, read by
// pymediainfo from the file's path; pymediainfo is looked up at every
// judgement, so the validator is built and skips inputs without it.
#include "core/extras.hpp"
#include "core/name_literal.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/validator/base_validator.hpp"

namespace vt::validator {
namespace {

// Measures how long a media file plays and fails it when that exceeds the instance's limit. The
// validate function asks the instance for the duration in seconds, which is parsed from the file's
// path and converted from milliseconds, then compares it with max_duration_seconds. A file with no
// usable duration ends in an exception rather than a failed result, so callers have to handle both
// outcomes.
constexpr const char *kMessage =
    "Media duration exceeded. Maximum allowed duration is {duration_max_duration_seconds} seconds.";

// Importing inside the function delays a missing pymediainfo until a file is judged, so loading
// this module and constructing the validator do not need it.
nb::object media_info_class() {
    // The narrower of the two extras the text names.
    return import_for_extra("pymediainfo",
                            "Duration validation requires pymediainfo. Install the extra vorn-tavrine[audio] or "
                            "vorn-tavrine[video].",
                            "audio")
        .attr(VT_NAME("MediaInfo"));
}

nb::object duration_seconds(nb::handle, nb::handle input) {
    // Fetched before the input is looked at, so a missing package is reported ahead of any problem
    // with the file.
    nb::object media_info = media_info_class();
    nb::object path = input.attr("file").attr("name");
    // Parsing gets the handle's name as text, not the handle, so the shared handle's read position
    // is neither used nor moved. The input's file must therefore have a name that is a real path.
    nb::object info = media_info.attr("parse")(builtin("str")(path));
    nb::object tracks = info.attr("general_tracks");
    // No general track, a duration of None and a duration of zero all fall through to the
    // ValueError at the end.
    if (length(tracks) > 0) {
        nb::object duration = item(tracks, 0).attr("duration");
        if (!duration.is_none()) {
            // A number, or text that reads as one; zero means no duration.
            double milliseconds = as_double(builtin("float")(duration));
            // The parsed value is in milliseconds: 90500 becomes 90.5 seconds.
            if (milliseconds != 0.0) return nb::float_(milliseconds / 1000.0);
        }
    }
    raise(PyExc_ValueError, cat("No duration info found in file: ", plain_text(input.attr("name"))));
}

// The duration comes through the instance, so an override of _get_duration_seconds is used. The
// comparison is strict: with the default limit, 1800.0 seconds pass and 1800.5 fail.
nb::object validate(nb::handle self, nb::handle input) {
    nb::object duration = self.attr("_get_duration_seconds")(input);
    nb::object limit = self.attr("max_duration_seconds");
    bool exceeded = compare(duration, limit, Py_GT);
    return limit_result(self, !exceeded, kMessage, "duration_input_duration_seconds", duration,
                        "duration_max_duration_seconds", limit);
}

// The base class name is bound before the builder uses it, and _validate_input is defined here
// because init_limited calls it during construction.
void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.validator.base_validator", {"BaseValidator"});
    bind_names(m, "vorn_tavrine.validator.model.validator_input", {"ValidatorInput"});
    bind_names(m, "vorn_tavrine.validator.model.validator_result", {"ValidatorResult"});
    ClassBuilder(m, "MediaDurationValidator")
        .base(m.attr("BaseValidator"))
        .doc(
            "Fails an audio or video file longer than `max_duration_seconds` (read with pymediainfo); a file\n"
            "without a readable duration raises ValueError. By default a failure stops a pipeline.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle limit, nb::handle stop_on_failure, nb::handle applicable_extensions) {
                // Stores the limit under the name that validate reads back; the two strings have
                // to change together.
                init_limited(self, "max_duration_seconds", limit, stop_on_failure, applicable_extensions);
            },
            nb::arg("max_duration_seconds") = 1800.0, nb::arg("stop_on_failure") = true,
            nb::arg("applicable_extensions").none() = nb::none(),
            nb::sig("def __init__(self, max_duration_seconds: float = 1800.0, stop_on_failure: bool = True, "
                    "applicable_extensions: list[str] | None = None) -> None"),
            "Raises ValueError when `max_duration_seconds` is not greater than 0.")
        .def("_validate", &validate, nb::arg("file_validation_input"),
             nb::sig("def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult"),
             "Passes when the input plays at most `max_duration_seconds` seconds.")
        .def("_get_duration_seconds", &duration_seconds, nb::arg("file_validation_input"),
             nb::sig("def _get_duration_seconds(self, file_validation_input: ValidatorInput) -> float"),
             "The duration of the first general track in seconds, the file opened by the handle's `name`.")
        .def(
            "_validate_input",
            [](nb::handle, nb::handle limit) { check_positive_limit(limit, "max_duration_seconds"); },
            nb::arg("max_duration_seconds").none(),
            nb::sig("def _validate_input(self, max_duration_seconds: float) -> None"),
            "Raises ValueError \"max_duration_seconds must be greater than 0\" for a limit of 0 or less.")
        .build();
}

}  // namespace
}  // namespace vt::validator

VT_MODULE("vorn_tavrine.validator.media_duration_validator", vt::validator::init);
