// The nested tag tree's builders, for the nested walk.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::nested {

inline constexpr const char *kBaseHandlerModule = "vorn_tavrine.loader.html.nested.html_nested_base_handler";

// `get_element(content_selector)`: the node of a non-base element.
nb::object get_element(nb::handle node);

}  // namespace vt::loader::html::nested
