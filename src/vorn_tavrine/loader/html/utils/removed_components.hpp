// The removed-components test, for C++ callers.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::utils {

// `RemovedComponents.is_removed_component(tag, class_, removed_components)`.
bool is_removed_component(nb::handle tag, nb::handle class_, nb::handle removed_components);

// The `RemovedComponents` class.
nb::object removed_components_class();

}  // namespace vt::loader::html::utils
