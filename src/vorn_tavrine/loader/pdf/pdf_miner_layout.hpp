// What the two pdfminer.six loaders share: the walk over a document's page
// layouts (each page's top-level objects from the top down, then left to
// right), the rounding of layout numbers to integers, white space as Python's
// `str.isspace` knows it, and the character styles of a text container.
#pragma once
#include <vector>

#include <nanobind/nanobind.h>

#include "core/py.hpp"
#include "vorn_tavrine/loader/pdf/pdf_stream_limit.hpp"

namespace nb = nanobind;

namespace vt::loader::pdf::miner {

// Python's `round(value)` for a float: the nearest integer, halves to the
// even neighbour, as an integral double; NaN and infinities raise as `round`
// does.
double round_even(double value);

// A Unicode white-space code point (what `str.isspace` is true for).
bool is_white_space(Py_UCS4 c);

// Non-empty text made only of white space (`text.isspace()`).
bool is_white_space_text(nb::handle text);

// The code point at `index` of a str; IndexError past its end.
Py_UCS4 code_point_at(nb::handle text, Py_ssize_t index);

// A page layout's size: `round(x1 - x0)` and `round(y1 - y0)` of its bbox.
struct PageSize {
    nb::object width, height;
};
PageSize page_size(nb::handle page);

// The page's top-level objects sorted by their top edge `y1` descending, then
// their left edge `x0` ascending, on the unrounded values; a stable sort.
std::vector<nb::object> sorted_page_objects(nb::handle page);

// Binds the names both loader modules read at call time, in order:
// `BaseLoader`, `extract_pages`, `LTChar`, `LTTextContainer`, `Element`,
// `ElementMetadata`, `UNCATEGORIZED_TEXT`, `PDF`, `create_base_element_metadata`
// and `validate_file_extension`.
void bind_loader_names(nb::module_ &m);

// The text containers inside a figure (a form XObject), in reading order,
// for a module that binds `LTFigure` (the word loader; nothing for the
// others, and nothing for an object that is not an `LTFigure`): the figure's
// characters grouped into text boxes by pdfminer.six's layout analysis (its
// default parameters with `all_texts`, the layout that `extract_pages` does
// not run inside figures), each level sorted as the page's objects are, a
// nested figure's containers at its place. `LAParams` and `LTTextContainer`
// are read from `module` too.
std::vector<nb::object> figure_text_containers(nb::handle module, nb::handle object);

// The pdfminer loaders' walk: `extract_pages(source)` (the name bound on
// `module`, read at call time; while it is pdfminer's own, a file with a
// stream past the stream limit is refused first, pdf_stream_limit.hpp) page
// by page; for each top-level text
// container of a page, in sorted order, `visit(container, width, height,
// page_index)`, and so for the containers inside a figure at the figure's
// place (`figure_text_containers`). Other objects are skipped.
// `LTTextContainer` is read from `module` too.
template <class Visit>
void for_each_text_container(nb::handle module, nb::handle source, Visit &&visit) {
    nb::object extract = module.attr("extract_pages");
    if (extract.is(import_attr("pdfminer.high_level", "extract_pages"))) streams::check_file(source);
    nb::object pages = extract(source);
    nb::object container_type = module.attr("LTTextContainer");
    long long index = 0;
    for (nb::handle page : pages) {
        PageSize size = page_size(page);
        nb::object page_index = nb::int_(index++);
        for (const nb::object &object : sorted_page_objects(page)) {
            if (is_instance(object, container_type))
                visit(nb::handle(object), size.width, size.height, page_index);
            else
                for (const nb::object &inner : figure_text_containers(module, object))
                    visit(nb::handle(inner), size.width, size.height, page_index);
        }
    }
}

// Character styles (rounded size, font name) counted in the order each was
// first met; `sorted()` gives them as (size, name) tuples, the most frequent
// first, equal counts in the order first met.
class StyleCounter {
  public:
    // Counts the style of one `LTChar`.
    void add(nb::handle character);
    // Counts a style tuple.
    void add_style(nb::handle style);
    bool empty() const { return counts_.empty(); }
    nb::list sorted() const;

  private:
    nb::dict index_;  // style -> position in counts_
    std::vector<std::pair<nb::object, long long>> counts_;
};

// The style tuple (round(size), fontname) of an `LTChar`.
nb::object char_style(nb::handle character);

// Every LTChar inside every text line of a container, in order:
// `visit(line_begin)` before each line, `visit_char(char)`, `line_end()` after.
// `module` supplies `LTTextContainer` and `LTChar`.
template <class Char, class LineEnd>
void for_each_char(nb::handle module, nb::handle container, Char &&visit_char, LineEnd &&line_end) {
    nb::object container_type = module.attr("LTTextContainer");
    nb::object char_type = module.attr("LTChar");
    for (nb::handle line : container) {
        if (!is_instance(line, container_type)) continue;
        for (nb::handle child : line) {
            if (is_instance(child, char_type)) visit_char(child);
        }
        line_end();
    }
}

}  // namespace vt::loader::pdf::miner
