// What the PyMuPDF loaders share beyond the module's Python functions: the
// page size in layout units and the start of an element's metadata.
#pragma once
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/close_after.hpp"
#include "core/names.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"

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

// Image elements whose redraws run on worker threads (the imaging library
// lets go of the interpreter while it transforms and encodes). `defer` builds
// the element of an image block at once, in document order, and starts its
// redraw; `finish` waits for the redraws in that order and puts each image
// into its element (the first failure is raised there, as the redraw would
// have raised it). Only while the module's `extract_image_element` and the
// utilities' `fix_image_with_transform` are the built ones; otherwise, and
// for an image without a placement matrix, `defer` returns an invalid object
// and the caller takes the ordinary path.
class ImageRedraws {
  public:
    ImageRedraws() = default;
    ImageRedraws(const ImageRedraws &) = delete;
    ImageRedraws &operator=(const ImageRedraws &) = delete;
    ~ImageRedraws();

    // Records the utilities' functions as built (by a loader's initialiser,
    // once the utilities module is set up).
    static void remember_built();
    static bool available(nb::handle loader_module);
    nb::object defer(nb::handle image_instance, nb::handle page_idx, nb::handle element_metadata,
                     nb::handle page_layout_width, nb::handle page_layout_height);
    void finish();

  private:
    nb::object pool_;
    std::vector<std::pair<nb::object, nb::object>> pending_;  // element, future
};

// Opens `source` as a PDF with the loader module's `pymupdf`, hands the
// document to `read` and closes it, also when `read` fails (that first
// failure is the one the caller sees).
template <class Read>
void read_pdf(nb::handle module, nb::handle source, Read &&read) {
    nb::object document = module.attr("pymupdf").attr("Document")(source, nb::arg("filetype").none() = "pdf");
    close_after(document, [&] { read(nb::handle(document)); });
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
    return module.attr("validate_file_extension")("PDF", loader_name)(load_method(std::forward<Load>(load), doc));
}

}  // namespace vt::loader::pdf
