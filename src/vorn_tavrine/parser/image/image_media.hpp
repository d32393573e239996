// What the image post-parsers share: the walk over the base64 image media
// of every element, and the data-URL split of their content.
#pragma once
#include <functional>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser::image {

// Builds the elements of `loaded_elements` with the module's `Element`, and
// for every media item whose "media_type" is `MediaType.IMAGE` and whose
// "media_content_type" is `MediaContentType.BASE64` (read only when the
// first test holds) stores `rewrite(content, media_id)` under
// "media_content". Each element's media list (a new empty one when its
// metadata has none) is assigned back to its metadata; returns the dumped
// mappings.
nb::object rewrite_base64_images(nb::handle module, nb::handle loaded_elements,
                                 const std::function<nb::object(nb::handle, nb::handle)> &rewrite);

}  // namespace vt::parser::image
