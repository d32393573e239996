// Text helpers of the HTML loaders, for C++ callers.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::utils {

// `StringUtils.clean_text(text)`: None gives ""; every run of white space
// (Python's `str.isspace`) becomes one blank and both ends are trimmed.
nb::str clean_text(nb::handle text);

// `text.strip()` for a str.
nb::str strip(nb::handle text);

}  // namespace vt::loader::html::utils
