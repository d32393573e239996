// What the HTML JSON processor's walk needs of `NestedElement`, for its
// direct walk.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser::html::nested {

inline constexpr const char *kNestedElementModule = "vorn_tavrine.parser.html.nested.nested_element";

// Whether `NestedElement.to_element` would copy with the standard library's
// `deepcopy` and build the module's own `Element` (the module's names are
// still its own).
bool to_element_names_are_own();

// What `to_element` gives for an element of `text` and `structure` whose
// metadata copy is `metadata` (the element's own, not shared): "element_id"
// is set on it, then the element is built from the module's `Element`.
nb::object element_of(nb::handle text, nb::handle structure, nb::handle metadata, nb::handle element_id);

}  // namespace vt::parser::html::nested
