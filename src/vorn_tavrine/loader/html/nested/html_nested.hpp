// The nested tag tree's builders, for the nested walk.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::nested {

inline constexpr const char *kBaseHandlerModule = "vorn_tavrine.loader.html.nested.html_nested_base_handler";

// `get_element(content_selector)`: the node of a non-base element.
nb::object get_element(nb::handle node);

// Whether `get_element` makes its nodes with the module's own handlers.
bool tree_nodes_are_own();

// What `get_element` gives for the selector of `element`, an element of the
// page's parse tree whose tag is `tag` (a plain str), while its handlers are
// the module's own: {"tag", "href" for a link with one, "class"}.
nb::dict tree_element_node(nb::handle element, nb::handle tag);

}  // namespace vt::loader::html::nested
