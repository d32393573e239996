// The flat merger's entry, for the flat walk.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::flat {

inline constexpr const char *kMergerModule = "vorn_tavrine.loader.html.flat.html_flat_merger";

nb::object merge_html_elements(nb::handle node, nb::handle contents, nb::handle html_head);

}  // namespace vt::loader::html::flat
