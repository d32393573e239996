// What the PyMuPDF loaders share beyond the module's Python functions: the
// page size in layout units and the start of an element's metadata.
#pragma once
#include <nanobind/nanobind.h>

#include <utility>

namespace nb = nanobind;

namespace vt::pdf {

// The width and height of `page.rect`, each rounded (halves to even).
std::pair<nb::object, nb::object> page_layout_size(nb::handle page);

// A new mapping holding `source`, `source_type` and `loaded_datetime` of a
// metadata record, in this order; the caller adds its keys after them.
nb::dict base_metadata_fields(nb::handle element_metadata);

// `ElementMetadata(**fields)` and `Element(text=, structure=, metadata=)`.
nb::object make_metadata(nb::handle fields);
nb::object make_element(nb::handle text, nb::handle structure, nb::handle metadata);

// "#" and the colour as lower-case hexadecimal, at least six digits.
nb::object color_text(nb::handle color);

}  // namespace vt::pdf
