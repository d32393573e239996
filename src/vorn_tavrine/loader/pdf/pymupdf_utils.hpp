// What the PyMuPDF loaders share beyond the module's Python functions: the
// page size in layout units and the start of an element's metadata.
#pragma once
#include <nanobind/nanobind.h>

#include <utility>

#include "core/names.hpp"

namespace nb = nanobind;

namespace vt::loader::pdf {

// The keys that the loaders read from PyMuPDF's mappings and write into
// element metadata.
namespace keys {
inline const Name text{"text"}, bbox{"bbox"}, size{"size"}, font{"font"}, color{"color"}, lines{"lines"},
    spans{"spans"}, uri{"uri"}, font_size{"font_size"}, font_family{"font_family"}, font_color{"font_color"},
    coordinates{"coordinates"}, links{"links"}, layout_width{"layout_width"}, layout_height{"layout_height"},
    page_number{"page_number"}, sorted_element_format{"sorted_element_format"};
}  // namespace keys

// The width and height of `page.rect`, each rounded (halves to even).
std::pair<nb::object, nb::object> page_layout_size(nb::handle page);

// `ElementMetadata(**fields)` and `Element(text=, structure=, metadata=)`.
nb::object make_metadata(nb::handle fields);
nb::object make_element(nb::handle text, nb::handle structure, nb::handle metadata);

// "#" and the colour as lower-case hexadecimal, at least six digits.
nb::object color_text(nb::handle color);

// `value + 1` (a page index to its page number, or to the next index).
nb::object add_one(nb::handle value);

// The page's links that lead somewhere outside the document (a true "uri").
nb::list outside_links(nb::handle page);

// Opens `source` as a PDF with the loader module's `pymupdf`, hands the
// document to `read` and closes it, also when `read` fails (that first
// failure is the one the caller sees).
template <class Read>
void read_pdf(nb::handle module, nb::handle source, Read &&read) {
    nb::object document = module.attr("pymupdf").attr("Document")(source, nb::arg("filetype").none() = "pdf");
    try {
        read(nb::handle(document));
    } catch (...) {
        try {
            document.attr("close")();
        } catch (nb::python_error &) {
        }
        throw;
    }
    document.attr("close")();
}

// Binds on a PDF loader module the outside names every one of them imports:
// `pymupdf`, `BaseLoader`, `create_base_element_metadata`,
// `validate_file_extension` and `Element`.
void bind_loader_names(nb::handle module);

// `validate_file_extension("PDF", loader_name)` around a `load(self, source,
// loaded_elements=None, **kwargs)` method implemented by `load`, with the
// docstring `doc`.
template <class Load>
nb::object checked_load(nb::handle module, const char *loader_name, const char *doc, Load &&load) {
    return module.attr("validate_file_extension")("PDF", loader_name)(nb::cpp_function(
        std::forward<Load>(load), nb::is_method(), nb::name("load"),
        nb::sig("def load(self, source: str, loaded_elements: list[dict[str, typing.Any]] | None = None, **kwargs: typing.Any) -> "
                "list[dict[str, typing.Any]]"),
        nb::arg("source").none(), nb::arg("loaded_elements").none() = nb::none(), nb::arg("kwargs"), doc));
}

}  // namespace vt::loader::pdf
