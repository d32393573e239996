// The HTML load error, for the HTML loaders' C++ code.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::exception {

inline constexpr const char *kModule = "vorn_tavrine.loader.html.exception.html_load_exception";

// The `HtmlLoadException` class.
nb::object html_load_exception_class();

}  // namespace vt::loader::html::exception
