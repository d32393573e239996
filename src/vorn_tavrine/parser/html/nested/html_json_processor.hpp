// What the nested HTML parser needs of the HTML JSON processor.
#pragma once
#include <optional>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser::html::nested {

// `Element.to_list_dict(processor.process_item(item))` for a processor whose
// `process_item` and walk are the class's own: the walk may then make the
// element mappings directly (the same mappings). Nothing, with no call made,
// for any other processor. The caller checks that its `to_list_dict` is the
// built one.
std::optional<nb::list> process_item_mappings(nb::handle processor, nb::handle item);

}  // namespace vt::parser::html::nested
