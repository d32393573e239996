// `PDFParser` internals shared by its translation units: fast metadata access
// and the position passes (running headers and footers, footnotes).
#pragma once
#include <nanobind/nanobind.h>

#include "core/registry.hpp"

namespace nb = nanobind;

namespace vt::parser::pdf {

inline constexpr const char *kModule = "vorn_tavrine.parser.document.pdf_parser";
// The parser module's own handle (defined in pdf_parser.cpp).
extern const ModuleHandle this_module;

// Default values of the module constants; the passes read the constants from
// the module at each call.
inline constexpr int HEADER_THRESHOLD_POSITION = 100;
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

// Interned strings for the attribute, metadata key and structure names the
// passes use; created once and kept for the life of the process.
struct Names {
    PyObject *structure, *metadata, *text, *pydantic_extra;
    PyObject *coordinates, *page_number, *layout_height, *font_family, *font_size, *role, *class_name;
    PyObject *uncategorized, *paragraph, *title, *header, *footer, *footnote;
    PyObject *heading[7];
};
const Names &names();

// Read access to the metadata keys of one element. `get` gives the value, or
// an invalid object when the key is absent; a key stored as null gives None.
class Metadata {
  public:
    explicit Metadata(nb::handle element);
    nb::object get(PyObject *key) const;

  private:
    nb::object metadata_;
    PyObject *extra_ = nullptr;  // the record's extra keys, owned by `holder_`
    nb::object holder_;
};

inline bool is_absent_or_none(const nb::object &value) { return !value.is_valid() || value.is_none(); }

// `element.structure == name` for one of the interned structure names.
bool structure_is(nb::handle element, PyObject *name);
void set_structure(nb::handle element, PyObject *name);


// `"Bold" in font_family`, case-sensitive; a null family is not bold, any
// other non-string is a TypeError.
bool is_bold(nb::handle family);

// A font size for comparisons: a null size compares with nothing.
struct Size {
    bool known;
    double value;
};
Size size_of(nb::handle size);

// A module constant of the parser module, read at call time.
nb::object module_constant(const char *name);

// True when `self.<name>` resolves to the parser's own implementation, so a
// pass may call it directly instead of through Python.
bool is_own_method(nb::handle self, const char *name);
// Remembers the parser's own method objects (called once, at class creation).
void register_own_method(const char *name, nb::handle function);

// Running header and footer detection.
nb::dict y_coordinate_page_frequency(nb::handle elements);
nb::dict frequency_with_tolerance(nb::handle frequency, nb::handle tolerance);
nb::object define_header_footer(nb::handle self, nb::handle elements, nb::handle frequency, nb::handle tolerance);

// Footnote detection.
bool is_footnote_candidate(nb::handle element, nb::handle paragraph_font_style);
bool is_footnote(nb::handle candidate, nb::handle uncategorized_elements);
nb::object define_footnote(nb::handle self, nb::handle elements, nb::handle paragraph_font_style);

}  // namespace vt::parser::pdf
