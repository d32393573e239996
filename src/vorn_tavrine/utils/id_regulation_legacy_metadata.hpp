// Reads of regulation metadata written under a retired key scheme.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::utils {

// `read_amends_regulations(metadata, current_key, legacy_key)` of the module
// (imported on first use, looked up at call time).
nb::object read_amends_regulations(nb::handle metadata, nb::handle current_key, nb::handle legacy_key);

}  // namespace vt::utils
