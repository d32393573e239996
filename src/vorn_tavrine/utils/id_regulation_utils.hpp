// What the regulation parser's other modules call of
// utils/id_regulation_utils directly.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::utils {

// `is_meaningful_title(text)`: whether a str holds a letter or a character
// with a numeric value; false for anything that is not a str.
bool is_meaningful_title(nb::handle text);

}  // namespace vt::utils
