// The constructor and the service answer of the KESTO Vision OCR element
// loaders (see the header).
#include "vorn_tavrine/loader/pdf/kesto_vision_ocr.hpp"

#include "core/logging.hpp"
#include "core/names.hpp"

namespace vt::loader::pdf::kesto {
namespace {
namespace names {
const Name raw_loader{"raw_loader"}, logger{"logger"}, raw_output{"raw_output"}, load{"load"};
}  // namespace names
}  // namespace

nb::object raw_loader_keys() {
    return builtin("set")(nb::make_tuple("username", "password", "api_key", "endpoint", "timeout"));
}

// The lambda keeps `module` by reference and reads it on each construction, so the handle passed
// in must outlive the class; a namespace-level handle does, a local one would dangle.
ClassBuilder &def_init(ClassBuilder &builder, const ModuleHandle &module, const char *doc) {
    return builder.def(
        "__init__",
        [&module](nb::handle self, nb::handle raw_loader) {
            nb::setattr(self, names::raw_loader, raw_loader);
            nb::setattr(self, names::logger, log::logger_for_instance(module.get(), self));
        },
        nb::sig("def __init__(self, raw_loader: KESTOVisionOCRRawLoader) -> None"), nb::arg("raw_loader").none(), doc);
}

nb::object service_answer(nb::handle module, nb::handle self, nb::handle source, nb::handle kwargs, nb::handle logger) {
    nb::object answer = kwarg(kwargs, names::raw_output, nb::none());
    // The test is on truth, not on None: an empty mapping given as `raw_output` also leads to the
    // service call, and a non-empty one returns before `raw_loader` or any logger is touched.
    if (truthy(answer)) return answer;
    nb::object log_to = logger.is_valid() ? nb::borrow(logger) : self.attr(names::logger);
    log::info(log_to, "Loading document using KESTO Vision OCR Raw Loader.");
    nb::dict passed;
    passed["source"] = source;
    // An absent option is left out instead of being passed as None, so the raw loader's own
    // default for it stays in force. With only `timeout` given, the call receives `source` and
    // `timeout`.
    for (nb::handle key : module.attr("_RAW_LOADER_KEYS"))
        if (nb::object value = item_if_present(kwargs, key); value.is_valid()) passed[key] = value;
    answer = call_kw(self.attr(names::raw_loader).attr(names::load), passed);
    log::info(log_to, "Raw output loaded successfully.");
    return answer;
}

}  // namespace vt::loader::pdf::kesto
