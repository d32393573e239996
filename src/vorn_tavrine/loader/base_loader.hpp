// The loader contract `BaseLoader` (abstract `load`).
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader {

// The `BaseLoader` class (imports its module on first use).
nb::object base_loader_class();

}  // namespace vt::loader
