// The flat base-element handling, for the flat walk.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::flat {

inline constexpr const char *kBaseHandlerModule = "vorn_tavrine.loader.html.flat.html_flat_base_handler";

bool is_base_element(nb::handle node, nb::handle removed_components);
nb::list handle_base_element(nb::handle node, nb::handle html_head, nb::handle removed_components);

// What `handle_base_element` gives a text node of the page whose selector
// holds `text` (a str): one text element, none when the cleaned text is
// empty.
nb::list text_node_elements(nb::handle text, nb::handle html_head);

}  // namespace vt::loader::html::flat
