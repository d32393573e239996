// The flat merger's entry, for the flat walk.
#pragma once
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::loader::html::flat {

inline constexpr const char *kMergerModule = "vorn_tavrine.loader.html.flat.html_flat_merger";

nb::object merge_html_elements(nb::handle node, nb::handle contents, nb::handle html_head);

// The tag that merging `node` puts in front of its elements' tag paths, when
// its handler (per `_get_handler`) is the module's own `_handle_other_tag`
// and both are still the module's own: merging it then changes nothing but
// those paths. Nothing otherwise, and when reading its tag fails.
std::optional<nb::object> pass_through_tag(nb::handle node);

// Puts `tags` (outermost first) in front of the tag path of each of
// `elements`, as merging them through those pass-through tags from the
// innermost out does. Done only when every one is an `Element` whose tag path
// is a list or missing and no two share a metadata record or a tag path, so
// that it cannot fail and gives what the merges give; otherwise nothing is
// changed and the answer is false.
bool pass_through(nb::handle elements, const std::vector<nb::object> &tags);

// `_combine_metadata`'s fold of one dumped value under key `k` into the
// combined mapping, in place: mappings are updated, lists extended or
// appended to, two other values make a list.
void combine_value(nb::dict &combined, nb::handle k, nb::handle new_value);

// Whether `merge_html_elements` folds with the module's own handlers (they
// read the page head they are given and copy from it).
bool merge_handlers_are_own();

}  // namespace vt::loader::html::flat
