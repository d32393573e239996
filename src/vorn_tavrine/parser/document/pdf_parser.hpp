// `PDFParser` internals shared by its translation units: fast metadata access
// and the position passes (running headers and footers, footnotes).
#pragma once
#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace nb = nanobind;

namespace vt::parser::document::pdf_parser {

inline constexpr const char *kModule = "vorn_tavrine.parser.document.pdf_parser";
// The parser module's own handle; module constants are read through it at
// call time (defined in pdf_parser.cpp).
extern const ModuleHandle this_module;

// Default values of the module constants; the passes read the constants from
// the module at each call.
inline constexpr int HEADER_THRESHOLD_POSITION = 100;
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

// The attribute, metadata key and structure names the passes use.
namespace names {
namespace s = vt::model::structure;
inline const Name structure{"structure"}, metadata{"metadata"}, text{"text"}, coordinates{"coordinates"},
    page_number{"page_number"}, layout_height{"layout_height"}, font_family{"font_family"}, font_size{"font_size"},
    role{"role"}, class_name{"class_name"}, uncategorized{s::UNCATEGORIZED_TEXT}, paragraph{s::PARAGRAPH},
    title{s::TITLE}, header{s::HEADER}, footer{s::FOOTER}, footnote{s::FOOTNOTE};
inline const Name heading[s::MAX_HEADING_LEVEL + 1] = {Name{s::HEADING[0]}, Name{s::HEADING[1]}, Name{s::HEADING[2]},
                                                       Name{s::HEADING[3]}, Name{s::HEADING[4]}, Name{s::HEADING[5]},
                                                       Name{s::HEADING[6]}};
}  // namespace names

// The metadata record of one element, for several key reads.
inline record::View metadata_of(nb::handle element) { return record::View(element.attr(names::metadata)); }

inline bool is_absent_or_none(const nb::object &value) { return !value.is_valid() || value.is_none(); }

// `element.structure == name` for one of the interned structure names.
bool structure_is(nb::handle element, nb::handle name);
void set_structure(nb::handle element, nb::handle name);

// `"Bold" in font_family`, case-sensitive; a null family is not bold, any
// other non-string is a TypeError.
bool is_bold(nb::handle family);

// A font size for comparisons: a null size compares with nothing.
struct Size {
    bool known;
    double value;
};
Size size_of(nb::handle size);

// The footnote tests, run directly by the footnote pass while they are the
// parser's own.
extern const Step footnote_candidate_step;
extern const Step footnote_step;

// Running header and footer detection.
nb::dict y_coordinate_page_frequency(nb::handle elements);
nb::dict frequency_with_tolerance(nb::handle frequency, nb::handle tolerance);
nb::object define_header_footer(nb::handle self, nb::handle elements, nb::handle frequency, nb::handle tolerance);

// Footnote detection.
bool is_footnote_candidate(nb::handle element, nb::handle paragraph_font_style);
bool is_footnote(nb::handle candidate, nb::handle uncategorized_elements);
nb::object define_footnote(nb::handle self, nb::handle elements, nb::handle paragraph_font_style);

}  // namespace vt::parser::document::pdf_parser
