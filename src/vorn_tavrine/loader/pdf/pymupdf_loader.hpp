// The document walk that the PyMuPDF block and span loaders share.
#pragma once
#include <nanobind/nanobind.h>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"

namespace nb = nanobind;

namespace vt::loader::pdf {

// Opens `source` as a PDF and returns the element mappings of every page:
// `self.<page_step>(page, index, base_metadata, **kwargs)` per page, a
// rendered page image for a page that yields nothing (when the loader's
// `fallback_to_image` is set), then the `sort_elements` option per page.
// Names the loader module imports are looked up on `module` at call time.
nb::list load_pdf_pages(nb::handle self, nb::handle module, nb::handle source, nb::kwargs kwargs, const Step &page_step,
                        bool block_loader = false);

// Sets up a PyMuPDF loader module: binds the names it imports and starts its
// class on `BaseLoader` with `__init__(fallback_to_image=True, page_dpi=150)`
// and a `load` (checked for the PDF extension, named `loader_name` in its
// errors) that walks the pages with `self.<page_step>`. The caller adds
// its own methods and builds the class. `handle` is the module's own handle.
ClassBuilder pymupdf_loader_class(nb::module_ &m, const ModuleHandle &handle, const char *class_name, const char *doc,
                                  const char *loader_name, const Step &page_step, bool block_loader = false);

// The elements of one page, block by block: a text block through
// `self.<text_method>(block, page_idx, element_metadata, width, height, links,
// **kwargs)`, which gives back its result and the links still unclaimed (the
// result is one element or None, or with `many_per_block` a list of them); an
// image block through the module's `extract_image_element` (an image that
// cannot be decoded is left out with a warning). Any other block
// is a ValueError. `extract_image_element` is the loader module's
// `extract_image_element`, which a host may replace (remembered at the end of
// the module's initialiser).
nb::list extract_page_blocks(nb::handle self, const ModuleStep &extract_image_element, nb::handle page,
                             nb::handle page_idx, nb::handle element_metadata, nb::kwargs kwargs,
                             const char *text_method, bool many_per_block);

// `text[0]` / `text[-1]` is white space in Python's sense (empty: false).
bool starts_with_space(nb::handle text);
bool ends_with_space(nb::handle text);

// Truth of a keyword option, `default_value` when it is absent.
bool option_flag(nb::handle kwargs, const char *name, bool default_value);

// "[" + text + "](" + uri + ")"
nb::object markdown_link(nb::handle text, nb::handle uri);

// Removes the first entry equal to `link` from the list of links.
void remove_link(nb::handle links, nb::handle link);

}  // namespace vt::loader::pdf
