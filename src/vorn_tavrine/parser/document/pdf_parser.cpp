// `PDFParser`: gives PDF elements their structure from font statistics and
// positions (title, heading levels, paragraphs, running headers and footers,
// footnotes), then from the layout roles and classes that document-AI and
// vision-OCR loaders record.
//
// Every pass sets `structure` on the `Element` objects in place and returns
// the list it was given; the passes call one another through attribute lookup,
// so a subclass can replace any of them.
#include "vorn_tavrine/parser/document/pdf_parser.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::parser::document::pdf_parser {

const ModuleHandle this_module{kModule};

// ------------------------------------------------------------------ helpers --

const Step footnote_candidate_step{"_is_element_footnote_candidate"};
// Like the candidate step above, this one learns the class's own method when `init` calls
// `remember`.
const Step footnote_step{"_is_element_footnote"};

// The identity test is a shortcut for structures set from the shared name objects. The comparison
// by value is still needed for strings that came from the input or from a label table. A structure
// that is not a string matches nothing.
bool structure_is(nb::handle element, nb::handle name) {
    nb::object value = element.attr(names::structure);
    return value.is(name) || (is_str(value) && PyUnicode_Compare(value.ptr(), name.ptr()) == 0);
}

// Stores the very object it is given, which is what lets the identity test in `structure_is`
// succeed later.
void set_structure(nb::handle element, nb::handle name) { nb::setattr(element, names::structure, name); }

// -------------------------------------------------------------- font passes --

bool is_bold(nb::handle family) {
    // A null family counts as not bold, while any other value that is not a string is an error.
    if (family.is_none()) return false;
    if (!is_str(family))
        raise(PyExc_TypeError, cat("font_family must be a string, not ", Py_TYPE(family.ptr())->tp_name));
    // A case-sensitive search anywhere in the name: "Arial-BoldMT" is bold, "arial-bold" is not.
    // The call returns -1 for no match and -2 for a failure with a Python error set, so the two
    // must be told apart.
    Py_ssize_t found = PyUnicode_Find(family.ptr(), nb::str("Bold").ptr(), 0, PY_SSIZE_T_MAX, 1);
    if (found == -2) throw nb::python_error();
    return found >= 0;
}

// `known` separates a null size from a real 0, which would otherwise compare as a very small font.
Size size_of(nb::handle size) { return size.is_none() ? Size{false, 0} : Size{true, as_double(size)}; }

namespace {

// The font style (font family, font size) of an element; an absent family
// reads as "", an absent size as 0, a null value stays null.
nb::object font_style(const record::View &meta) {
    nb::object family = meta.get(names::font_family);
    nb::object size = meta.get(names::font_size);
    if (!family.is_valid()) family = nb::str("");
    if (!size.is_valid()) size = nb::int_(0);
    // The tuple serves as a dictionary key, so both parts must be hashable. Python treats 12 and
    // 12.0 as equal keys, so elements that differ only in this way share one style.
    return nb::make_tuple(family, size);
}

// With a paragraph size of 10, any style of 10.5 qualifies by size alone. A bold style qualifies
// from 8 upwards, and a plain style of 10 does not qualify.
bool is_title_or_heading_candidate(nb::handle style, const Size &paragraph_size) {
    Size size = size_of(item(style, 1));
    // Without both sizes there is nothing to compare, so even a bold style is rejected when its
    // size is null.
    if (!size.known || !paragraph_size.known) return false;
    if (size.value > paragraph_size.value) return true;
    return is_bold(item(style, 0)) && size.value >= paragraph_size.value - 2;
}

nb::object set_null_style_elements_as_paragraph(nb::handle, nb::handle elements) {
    for (nb::handle element : elements) {
        if (!structure_is(element, names::uncategorized)) continue;
        const record::View meta = metadata_of(element);
        // Both values must be missing or null. An element with only a size, or only a family,
        // stays uncategorized and takes part in the font passes.
        if (is_absent_or_none(meta.get(names::font_family)) && is_absent_or_none(meta.get(names::font_size)))
            set_structure(element, names::paragraph);
    }
    return nb::borrow(elements);
}

// Styles are weighted by text length, not by number of elements, so body text outweighs frequent
// short lines. Three headings of 5 characters total 15, against 400 for one paragraph of that
// length.
nb::dict get_font_style_frequency(nb::handle, nb::handle elements) {
    nb::dict slot_of;  // font style -> index into totals, in order of first occurrence
    // `styles` and `totals` run in parallel: the index stored in `slot_of` is valid for both, so
    // they must grow together.
    std::vector<nb::object> styles;
    std::vector<long long> totals;
    for (nb::handle element : elements) {
        if (!structure_is(element, names::uncategorized)) continue;
        nb::object style = font_style(metadata_of(element));
        nb::object text = element.attr(names::text);
        // A negative length means the call failed and left a Python error set, for example when
        // the text is None.
        Py_ssize_t weight = PyObject_Length(text.ptr());
        if (weight < 0) throw nb::python_error();
        // Returns a borrowed reference, or null both for an absent key and for a failure such as
        // an unhashable style; the `PyErr_Occurred` test below separates the two.
        PyObject *slot = PyDict_GetItemWithError(slot_of.ptr(), style.ptr());
        if (slot) {
            totals[PyLong_AsSsize_t(slot)] += weight;
        } else {
            if (PyErr_Occurred()) throw nb::python_error();
            // The index is taken before the push, so it equals the position the new style is about
            // to occupy.
            slot_of[style] = nb::int_(styles.size());
            styles.push_back(style);
            totals.push_back(weight);
        }
    }
    nb::dict frequency;
    // Inserting in order of first occurrence matters because Python dicts keep it and
    // `paragraph_style_of` settles ties by it.
    for (size_t i = 0; i < styles.size(); ++i) frequency[styles[i]] = nb::int_(totals[i]);
    return frequency;
}

// Ranks follow the order in which styles first appear, not their size. With a paragraph size of 10
// and styles first seen at 18, 14 and 12, the result is title, heading 1 and heading 2. If 14 came
// first, it would be the title.
nb::dict define_font_style_structure_category(nb::handle, nb::handle elements, nb::handle paragraph_font_style) {
    namespace s = vt::model::structure;
    const Size paragraph_size = size_of(item(paragraph_font_style, 1));
    nb::dict categories;
    // 0 means the title is still to be given out; from 1 on, the value is the next heading level.
    int heading_index = 0;
    for (nb::handle element : elements) {
        if (!structure_is(element, names::uncategorized)) continue;
        nb::object style = font_style(metadata_of(element));
        // A style is decided at its first element, so repeated styles do not use up further
        // heading levels.
        if (contains(categories, style)) continue;
        // The bound is inclusive because index 0 is the title: with six levels, seven candidate
        // styles get a rank and an eighth becomes a paragraph.
        bool within_max_heading_level_limit = heading_index <= s::MAX_HEADING_LEVEL;
        if (is_title_or_heading_candidate(style, paragraph_size) && within_max_heading_level_limit) {
            categories[style] = heading_index == 0 ? names::title.handle() : names::heading[heading_index].handle();
            ++heading_index;
        } else {
            // Paragraph styles are recorded too, so the map covers each style met and the test
            // above skips their later elements.
            categories[style] = names::paragraph.handle();
        }
    }
    return categories;
}

// The style with the largest total; on a tie the one that occurs first.
nb::object paragraph_style_of(nb::handle font_style_frequency) {
    // The general mapping call is used because the frequency may come from a subclass's method and
    // need not be a plain dict.
    nb::object items = nb::steal(PyMapping_Items(font_style_frequency.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    // Both start as null objects, and the first entry is taken without a comparison. An empty
    // mapping would return a null style, so the caller has to rule that out first.
    nb::object best_style, best_total;
    for (nb::handle entry : items) {
        nb::object total = item(entry, 1);
        if (best_total.is_valid()) {
            const bool greater = compare(total, best_total, Py_GT);
            if (!greater) continue;
        }
        best_style = item(entry, 0);
        best_total = total;
    }
    return best_style;
}

// The order of the steps matters, since each works on what is still uncategorized: elements
// without font data, then headers and footers, then footnotes, and at last titles, headings and
// paragraphs.
nb::object define_structure_based_on_metadatas(nb::handle self, nb::handle elements_in, nb::handle tolerance) {
    // Goes first so that elements without font data do not add a style of their own to the
    // frequencies.
    nb::object elements = self.attr("_set_null_style_elements_as_paragraph")(elements_in);
    nb::object y_frequency = self.attr("_get_y_coordinate_page_frequency")(elements);
    // Counted before headers, footers and footnotes are marked, so their text still weighs in when
    // the paragraph style is chosen.
    nb::object style_frequency = self.attr("_get_font_style_frequency")(elements);
    // An empty result means no uncategorized element is left, so there is no paragraph style to
    // derive and the remaining passes have nothing to work on.
    if (!truthy(style_frequency)) return elements;

    // Marking running headers and footers before the styles are ranked keeps a large header font
    // from taking the title or a heading level.
    elements = self.attr("_define_element_structure_for_header_footer")(elements, y_frequency, tolerance);
    nb::object paragraph_font_style = paragraph_style_of(style_frequency);
    // Needs the paragraph style for comparison and runs before the ranking, so that marked
    // footnotes are left out of it.
    elements = self.attr("_define_element_structure_for_footnote")(elements, paragraph_font_style);
    nb::object categories = self.attr("_define_font_style_structure_category")(elements, paragraph_font_style);

    for (nb::handle element : elements) {
        if (!structure_is(element, names::uncategorized)) continue;
        // The class's own ranking covers the styles looked up here; the paragraph fallback matters
        // when a subclass returns a map with gaps.
        nb::object category = item_if_present(categories, font_style(metadata_of(element)));
        set_structure(element, category.is_valid() ? nb::handle(category) : names::paragraph.handle());
    }
    return elements;
}

// ------------------------------------------------------------- label passes --

struct Label {
    std::string_view key;
    // A C string, not a view, because it is handed to `nb::str`, which needs a terminated string.
    const char *structure;
};

namespace s = vt::model::structure;

// Page numbers count as footers wherever they stand on the page, as only the label is consulted. A
// section heading is heading 1, since the role tells nothing about depth.
constexpr Label kRoleToStructure[] = {
    {"title", s::TITLE},       {"sectionHeading", s::HEADING[1]}, {"footnote", s::FOOTNOTE},
    {"pageHeader", s::HEADER}, {"pageFooter", s::FOOTER},         {"pageNumber", s::FOOTER},
};

// Titles of figures, formulas and references become paragraphs, and a paragraph title becomes
// heading 1 whatever its depth. Keys must stay unique, because the lookup stops at the first match
// and would not reach a second entry.
constexpr Label kClassNameToStructure[] = {
    {"text", s::PARAGRAPH},
    {"content", s::PARAGRAPH},
    {"abstract", s::PARAGRAPH},
    {"aside_text", s::PARAGRAPH},
    {"vertical_text", s::PARAGRAPH},
    {"doc_title", s::TITLE},
    {"paragraph_title", s::HEADING[1]},
    {"figure_title", s::PARAGRAPH},
    {"header", s::HEADER},
    {"header_image", s::HEADER},
    {"footer", s::FOOTER},
    {"footer_image", s::FOOTER},
    {"number", s::FOOTER},
    {"footnote", s::FOOTNOTE},
    {"vision_footnote", s::FOOTNOTE},
    {"inline_formula", s::PARAGRAPH},
    {"display_formula", s::PARAGRAPH},
    {"formula_number", s::PARAGRAPH},
    {"algorithm", s::PARAGRAPH},
    {"figure", s::IMAGE},
    {"image", s::IMAGE},
    {"chart", s::IMAGE},
    {"seal", s::IMAGE},
    {"table", s::TABLE},
    {"reference", s::PARAGRAPH},
    {"reference_content", s::PARAGRAPH},
};

// Sets the mapped structure on every element whose label under `key` is a
// key of `map` (exact, case-sensitive); other values change nothing.
template <size_t N>
nb::object apply_label_map(nb::handle elements, const Name &key, const Label (&map)[N]) {
    // There is no test for uncategorized here, so a known label replaces whatever an earlier pass
    // or the input had set. Text that the font passes took for a title becomes a footer if its
    // role is "pageFooter".
    for (nb::handle element : elements) {
        nb::object label = metadata_of(element).get(key);
        // A missing or null label, or one of another type, is skipped without an error, so
        // elements from loaders that record no labels pass through unchanged.
        if (!label.is_valid() || !is_str(label)) continue;
        const std::string_view text = utf8(label);
        for (const Label &entry : map) {
            if (entry.key != text) continue;
            // This stores a new string, not one of the shared name objects, so later structure
            // tests on the element succeed by value and not by identity.
            set_structure(element, nb::str(entry.structure));
            break;
        }
    }
    return nb::borrow(elements);
}

// -------------------------------------------------------------------- parse --

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::handle module = this_module.get();
    model::CollectorPause pause;  // the passes make records, never cycles
    nb::object element_cls = module.attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);
    // The only option read here; other keyword arguments are ignored. With the default of 0,
    // positions must agree exactly to count as the same header or footer.
    nb::object tolerance = get_item(kwargs, "header_footer_tolerance", nb::int_(0));
    // Each pass receives the list returned by the one before, so a subclass's replacement must
    // return a list too. Later passes win: role "title" with class name "footer" ends as a footer,
    // while an unknown class name leaves the title from the role.
    elements = self.attr("_define_structure_based_on_metadatas")(elements, tolerance);
    elements = self.attr("_define_structure_based_on_metadata_role")(elements);
    elements = self.attr("_define_structure_based_on_metadata_class_name")(elements);
    return element_cls.attr("to_list_dict")(elements);
}

}  // namespace
}  // namespace vt::parser::document::pdf_parser

namespace {

using namespace vt::parser::document::pdf_parser;

void init(nb::module_ &m) {
    namespace s = vt::model::structure;
    // `parse` fetches `Element` from this module when it runs, so that binding is needed for more
    // than outside access.
    vt::bind_names(m, "vorn_tavrine.model.element",
                   {"Element", "UNCATEGORIZED_TEXT", "PARAGRAPH", "TITLE", "HEADING", "MAX_HEADING_LEVEL", "HEADER",
                    "FOOTER", "FOOTNOTE", "IMAGE", "TABLE"});
    m.attr("BaseParser") = vt::import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    m.attr("HEADER_THRESHOLD_POSITION") = HEADER_THRESHOLD_POSITION;
    m.attr("FOOTER_THRESHOLD_POSITION") = FOOTER_THRESHOLD_POSITION;
    m.attr("FOOTNOTE_POSITION_RATIO") = FOOTNOTE_POSITION_RATIO;

    // The passes find one another by the method names given here, so renaming a method also means
    // changing the matching `self.attr` call in `parse` or `define_structure_based_on_metadatas`.
    nb::object cls =
        vt::ClassBuilder(m, "PDFParser")
            .base(m.attr("BaseParser"))
            .doc("Parser for PDF elements: structures from font styles, positions and layout labels.")
            .def("parse", &parse,
                 nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                         "list[dict[str, typing.Any]]"),
                 nb::arg("loaded_elements").none(), nb::arg("kwargs"),
                 "Structures PDF elements: titles, headings and paragraphs from their font styles, running\n"
                 "headers and footers from their positions across pages, footnotes, then the layout `role` and\n"
                 "`class_name` labels of document-AI and OCR loaders (a known class name wins over a role).\n\n"
                 "Options (keyword arguments):\n"
                 "  header_footer_tolerance (default 0): the largest difference in bottom and in top (layout\n"
                 "    units) at which texts on other pages count as the same running header or footer.")
            .def("_define_structure_based_on_metadatas", &define_structure_based_on_metadatas,
                 nb::sig("def _define_structure_based_on_metadatas(self, elements: list[Element], "
                         "header_footer_tolerance: int) "
                         "-> list[Element]"),
                 nb::arg("elements").none(), nb::arg("header_footer_tolerance").none(),
                 "The font-and-position passes, in place; returns the same list.")
            .def("_set_null_style_elements_as_paragraph", &set_null_style_elements_as_paragraph,
                 nb::sig("def _set_null_style_elements_as_paragraph(self, elements: list[Element]) -> list[Element]"),
                 nb::arg("elements").none(), "Uncategorized elements without font keys become paragraphs.")
            .def(
                "_get_y_coordinate_page_frequency",
                [](nb::handle, nb::handle elements) { return y_coordinate_page_frequency(elements); },
                nb::sig("def _get_y_coordinate_page_frequency(self, elements: list[Element]) -> "
                        "dict[tuple[int, int], int]"),
                nb::arg("elements").none(), "On how many pages each (bottom, top) pair of positions occurs.")
            .def("_get_font_style_frequency", &get_font_style_frequency,
                 nb::sig("def _get_font_style_frequency(self, loaded_elements: list[Element]) -> "
                         "dict[tuple[str, float], int]"),
                 nb::arg("loaded_elements").none(),
                 "The text length of the uncategorized elements by (font family, font size) style, in order of\n"
                 "first occurrence.")
            .def(
                "_get_frequency_with_tolerance",
                [](nb::handle, nb::handle frequency, nb::handle tolerance) {
                    // The binding takes `self` only to fit the method form; the result depends on
                    // the frequency and the tolerance alone.
                    return frequency_with_tolerance(frequency, tolerance);
                },
                nb::sig("def _get_frequency_with_tolerance(self, element_y_coordinate_frequency: "
                        "dict[tuple[int, int], int], header_footer_tolerance: int) -> dict[tuple[int, int], int]"),
                nb::arg("element_y_coordinate_frequency").none(), nb::arg("header_footer_tolerance").none(),
                "The page frequencies summed over the pairs within `header_footer_tolerance` of each pair.")
            .def("_define_element_structure_for_header_footer", &define_header_footer,
                 nb::sig("def _define_element_structure_for_header_footer(self, elements: list[Element], "
                         "element_y_coordinate_frequency: dict[tuple[int, int], int], header_footer_tolerance: int) "
                         "-> list[Element]"),
                 nb::arg("elements").none(), nb::arg("element_y_coordinate_frequency").none(),
                 nb::arg("header_footer_tolerance").none(),
                 "Marks running headers and footers, in place; returns the same list.")
            .def(
                "_is_element_footnote_candidate",
                [](nb::handle, nb::handle element, nb::handle style) { return is_footnote_candidate(element, style); },
                nb::sig("def _is_element_footnote_candidate(self, element: Element, paragraph_font_style: "
                        "tuple[str, float]) -> bool"),
                nb::arg("element").none(), nb::arg("paragraph_font_style").none(),
                "Whether the element may be a footnote: its font and its position low on the page.")
            .def(
                "_is_element_footnote",
                [](nb::handle, nb::handle candidate, nb::handle others) { return is_footnote(candidate, others); },
                nb::sig("def _is_element_footnote(self, footnote_candidates: Element, uncategorized_elements: "
                        "list[Element]) "
                        "-> bool"),
                nb::arg("footnote_candidates").none(), nb::arg("uncategorized_elements").none(),
                "Whether a candidate stays a footnote: no remaining uncategorized text of its page reaches below\n"
                "its top edge.")
            .def("_define_element_structure_for_footnote", &define_footnote,
                 nb::sig(
                     "def _define_element_structure_for_footnote(self, elements: list[Element], paragraph_font_style: "
                     "tuple[str, float]) -> list[Element]"),
                 nb::arg("elements").none(), nb::arg("paragraph_font_style").none(),
                 "Marks footnotes, in place; returns the same list.")
            .def("_define_font_style_structure_category", &define_font_style_structure_category,
                 nb::sig(
                     "def _define_font_style_structure_category(self, elements: list[Element], paragraph_font_style: "
                     "tuple[str, float]) -> dict[typing.Any, str]"),
                 nb::arg("elements").none(), nb::arg("paragraph_font_style").none(),
                 "Titles, headings and paragraphs from the font styles; returns the style-to-structure map.")
            .def(
                "_define_structure_based_on_metadata_role",
                [](nb::handle, nb::handle elements) {
                    // The role and class-name passes share one helper and differ only in the
                    // metadata key and the table, so supporting another label takes just a new
                    // table row.
                    return apply_label_map(elements, names::role, kRoleToStructure);
                },
                nb::sig("def _define_structure_based_on_metadata_role(self, elements: list[Element]) -> list[Element]"),
                nb::arg("elements").none(), "Structures from the layout `role` label, in place; returns the same list.")
            .def(
                "_define_structure_based_on_metadata_class_name",
                [](nb::handle, nb::handle elements) {
                    return apply_label_map(elements, names::class_name, kClassNameToStructure);
                },
                nb::sig("def _define_structure_based_on_metadata_class_name(self, elements: list[Element]) -> "
                        "list[Element]"),
                nb::arg("elements").none(),
                "Structures from the layout `class_name` label, in place; returns the same list.")
            .build();
    // Must follow `build`, because each step records the finished class in order to tell its own
    // method from a subclass's replacement.
    footnote_candidate_step.remember(cls);
    footnote_step.remember(cls);
}

}  // namespace

VT_MODULE("vorn_tavrine.parser.document.pdf_parser", init);
