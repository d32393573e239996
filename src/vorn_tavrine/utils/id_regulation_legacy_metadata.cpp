// Backward-compatible reads of regulation metadata keys that a later format
// replaced: the list of amended regulations used to sit under a single-valued
// key. The reader takes the current key, falls back to the retired one, and
// reports each fallback (a deprecation warning on every read, one log line
// per retired key per process). All fallback reads live here so that they can
// be removed together.
#include "vorn_tavrine/utils/id_regulation_legacy_metadata.hpp"

#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::utils {
namespace {

constexpr const char *kModule = "vorn_tavrine.utils.id_regulation_legacy_metadata";
const ModuleHandle this_module{kModule};

namespace names {
const Name reported{"_REPORTED_LEGACY_KEYS"}, logger{"logger"}, report{"_report_legacy_key"},
    coerce{"_coerce_to_id_list"};
}  // namespace names

nb::list coerce_to_id_list(nb::handle value) {
    if (!truthy(value)) return nb::list();
    nb::list out;
    if (PyUnicode_Check(value.ptr())) {
        out.append(value);
        return out;
    }
    return to_list(value);
}

void report_legacy_key(nb::handle legacy_key, nb::handle current_key) {
    std::string message = cat(
        "Metadata key '", to_utf8(legacy_key),
        "' is deprecated and will stop being read in a future release; it was superseded by '", to_utf8(current_key),
        "'. This metadata was produced by an older version of RODevizizozaVizezo -- re-parse the source document, "
        "or migrate the stored metadata, to keep its value from being dropped once the fallback is removed.");
    // Attributed to the Python code that asked for the read.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, message.c_str(), 1) < 0) throw nb::python_error();
    nb::object reported = this_module.attr(names::reported);
    // Test and insertion run under the interpreter lock as one step.
    if (contains(reported, legacy_key)) return;
    reported.attr("add")(legacy_key);
    log::warning(this_module.attr(names::logger), message);
}

nb::object read(nb::handle metadata, nb::handle current_key, nb::handle legacy_key) {
    if (contains(metadata.attr("keys")(), current_key))
        return this_module.attr(names::coerce)(subscript(metadata, current_key));
    nb::object value = metadata.attr("get")(legacy_key);
    if (!truthy(value)) return nb::list();
    this_module.attr(names::report)(legacy_key, current_key);
    return this_module.attr(names::coerce)(value);
}

void init(nb::module_ &m) {
    m.doc() = "Reads of regulation metadata keys that a later format replaced, with a deprecation report.";
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, kModule);
    m.attr("_REPORTED_LEGACY_KEYS") = builtin("set")();
    using namespace nb::literals;
    m.def(
        "read_amends_regulations", &read, nb::arg("metadata").none(), nb::arg("current_key").none(),
        nb::arg("legacy_key").none(),
        nb::sig(
            "def read_amends_regulations(metadata: Mapping[str, Any], current_key: str, legacy_key: str) -> list[str]"),
        "The amended-regulation identifiers under the current key, else under the retired single-valued key "
        "(reported as deprecated); a new list, empty when neither holds a value.");
    m.def("_report_legacy_key", &report_legacy_key, nb::arg("legacy_key").none(), nb::arg("current_key").none());
    m.def("_coerce_to_id_list", &coerce_to_id_list, nb::arg("value").none());
}

}  // namespace

nb::object read_amends_regulations(nb::handle metadata, nb::handle current_key, nb::handle legacy_key) {
    return this_module.attr("read_amends_regulations")(metadata, current_key, legacy_key);
}

}  // namespace vt::utils

VT_MODULE(vt::utils::kModule, vt::utils::init);
