// What the PyMuPDF loaders share beyond the module's Python functions: the
// page size in layout units and the start of an element's metadata.
#pragma once
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/close_after.hpp"
#include "core/names.hpp"
#include "core/step.hpp"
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

// Whether the records that `make_metadata` and `make_element` build dump to
// the mappings they were given (`model::records_dump_as_given` for the
// module's `Element` and `ElementMetadata` as they stand now).
bool records_written_as_given();

// "#" and the colour as lower-case hexadecimal, at least six digits.
nb::object color_text(nb::handle color);

// `value + 1` (a page index to its page number, or to the next index).
nb::object add_one(nb::handle value);

// The page's links that lead somewhere outside the document (a true "uri").
nb::list outside_links(nb::handle page);

// The module's `find_related_link`: the first of `links` whose area, less a
// tenth of its size on every side, meets the text rectangle (x0, y0, x1, y1),
// or None.
nb::object find_related_link(nb::handle text_rect, nb::handle links);

// `find_related_link(text_rect, links)` over and over for one list of links
// that changes only by `links.remove(link)` between the calls (each followed
// by `forget(link)`): the links are listed at the first call and each link's
// area is read once, instead of at every call.
class RelatedLinks {
  public:
    explicit RelatedLinks(nb::handle links);
    RelatedLinks(const RelatedLinks &) = delete;
    RelatedLinks &operator=(const RelatedLinks &) = delete;
    ~RelatedLinks();

    nb::object find(nb::handle text_rect);
    // Drops the first listed link equal to `link`, as `list.remove` does.
    void forget(nb::handle link);

  private:
    struct Entry;
    nb::handle links_;
    bool listed_ = false;
    std::vector<Entry> entries_;
};

// Image elements whose redraws run on worker threads (the imaging library
// lets go of the interpreter while it transforms and encodes), on the
// loader's own pool: made at its first redraw, shut down when the loader
// goes, and kept outside the loader's state (a pickled or copied loader
// carries none; a loader that takes no weak reference gets a pool for the one
// walk). `defer` builds the element of an image block at once, in document
// order, and starts its redraw; `finish` waits for the redraws in that order
// and puts each image into its element (an image placed alike again, by
// its bytes and placement, is redrawn and encoded once). An image that cannot be decoded (the
// imaging library's OSError or SyntaxError) is left out with a warning that
// names its page and block: `finish` returns those elements for the caller
// to drop; any other failure is raised there, as the redraw would have raised
// it. Only while the loader module's `extract_image_element` and the
// utilities' `fix_image_with_transform` are the modules' own; otherwise, and
// for an image without a placement matrix, `defer` returns an invalid object
// and the caller takes the ordinary path.
class ImageRedraws {
  public:
    explicit ImageRedraws(nb::handle loader) : loader_(loader) {}
    ImageRedraws(const ImageRedraws &) = delete;
    ImageRedraws &operator=(const ImageRedraws &) = delete;
    ~ImageRedraws();

    static bool available(const ModuleStep &extract_image_element);
    nb::object defer(nb::handle image_instance, nb::handle page_idx, nb::handle element_metadata,
                     nb::handle page_layout_width, nb::handle page_layout_height);
    nb::list finish();

  private:
    struct Pending {
        nb::object element, future, block, page_idx;
    };
    nb::handle loader_;
    nb::object pool_;
    bool own_pool_ = false;  // made for this walk alone, shut down with it
    std::vector<Pending> pending_;
    size_t done_ = 0;   // the entries of `pending_` already awaited
    nb::dict futures_;  // redraw key -> future, for images that repeat
};

// The entries of `elements` that are not in `left_out` (by identity).
nb::list without(nb::handle elements, const nb::list &left_out);

// Warns that the image of `block` on page `page_idx + 1` cannot be decoded
// and is left out, with the error's text.
void warn_undecodable_image(nb::handle block, nb::handle page_idx, const nb::python_error &error);

// Whether an error of the redraw means the image cannot be decoded.
bool is_undecodable_image_error(const nb::python_error &error);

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
