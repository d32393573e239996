// The HTML base loader, for the concrete HTML loaders.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html {

// The `HTMLBaseLoader` class.
nb::object html_base_loader_class();

}  // namespace vt::loader::html
