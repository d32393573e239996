// The flat base-element handling, for the flat walk.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::flat {

inline constexpr const char *kBaseHandlerModule = "vorn_tavrine.loader.html.flat.html_flat_base_handler";

bool is_base_element(nb::handle node, nb::handle removed_components);
nb::list handle_base_element(nb::handle node, nb::handle html_head, nb::handle removed_components);

}  // namespace vt::loader::html::flat
