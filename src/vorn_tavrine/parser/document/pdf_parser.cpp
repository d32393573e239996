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

namespace vt::parser::pdf {

const ModuleHandle this_module{kModule};

// ------------------------------------------------------------------ helpers --

namespace {

std::vector<std::pair<std::string, PyObject *>> &own_methods() {
    static std::vector<std::pair<std::string, PyObject *>> methods;
    return methods;
}

}  // namespace

const Names &names() {
    namespace s = vt::model::structure;
    static const Names n = [] {
        Names v{};
        v.structure = intern("structure");
        v.metadata = intern("metadata");
        v.text = intern("text");
        v.pydantic_extra = intern("__pydantic_extra__");
        v.coordinates = intern("coordinates");
        v.page_number = intern("page_number");
        v.layout_height = intern("layout_height");
        v.font_family = intern("font_family");
        v.font_size = intern("font_size");
        v.role = intern("role");
        v.class_name = intern("class_name");
        v.uncategorized = intern(s::UNCATEGORIZED_TEXT);
        v.paragraph = intern(s::PARAGRAPH);
        v.title = intern(s::TITLE);
        v.header = intern(s::HEADER);
        v.footer = intern(s::FOOTER);
        v.footnote = intern(s::FOOTNOTE);
        for (int i = 0; i <= s::MAX_HEADING_LEVEL; ++i) v.heading[i] = intern(s::HEADING[i]);
        return v;
    }();
    return n;
}

Metadata::Metadata(nb::handle element) {
    PyObject *md = PyObject_GetAttr(element.ptr(), names().metadata);
    if (!md) throw nb::python_error();
    metadata_ = nb::steal(md);
    PyObject *extra = PyObject_GetAttr(md, names().pydantic_extra);
    if (!extra) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return;
    }
    holder_ = nb::steal(extra);
    if (PyDict_Check(extra)) extra_ = extra;
}

nb::object Metadata::get(PyObject *key) const {
    if (extra_) {
        PyObject *v = PyDict_GetItemWithError(extra_, key);  // borrowed
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    return attr_if_present(metadata_, key);
}

bool structure_is(nb::handle element, PyObject *name) {
    PyObject *value = PyObject_GetAttr(element.ptr(), names().structure);
    if (!value) throw nb::python_error();
    bool same = value == name || (PyUnicode_Check(value) && PyUnicode_Compare(value, name) == 0);
    Py_DECREF(value);
    return same;
}

void set_structure(nb::handle element, PyObject *name) {
    if (PyObject_SetAttr(element.ptr(), names().structure, name) < 0) throw nb::python_error();
}

nb::object module_constant(const char *name) { return import_attr(kModule, name); }

void register_own_method(const char *name, nb::handle function) {
    Py_INCREF(function.ptr());  // kept for the life of the process
    own_methods().emplace_back(name, function.ptr());
}

bool is_own_method(nb::handle self, const char *name) {
    PyObject *own = nullptr;
    for (auto &[n, f] : own_methods())
        if (n == name) own = f;
    if (!own) return false;
    PyObject *instance_dict = PyObject_GenericGetDict(self.ptr(), nullptr);
    if (instance_dict) {
        int shadowed = PyDict_Contains(instance_dict, nb::str(name).ptr());
        Py_DECREF(instance_dict);
        if (shadowed != 0) {
            if (shadowed < 0) throw nb::python_error();
            return false;
        }
    } else {
        PyErr_Clear();  // no instance dictionary (slots): nothing can shadow
    }
    nb::object on_class = nb::getattr(nb::handle(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))), name, nb::none());
    return on_class.ptr() == own;
}

// -------------------------------------------------------------- font passes --

bool is_bold(nb::handle family) {
    if (family.is_none()) return false;
    if (!PyUnicode_Check(family.ptr()))
        raise(PyExc_TypeError, cat("font_family must be a string, not ", Py_TYPE(family.ptr())->tp_name));
    Py_ssize_t found = PyUnicode_Find(family.ptr(), nb::str("Bold").ptr(), 0, PY_SSIZE_T_MAX, 1);
    if (found == -2) throw nb::python_error();
    return found >= 0;
}

Size size_of(nb::handle size) { return size.is_none() ? Size{false, 0} : Size{true, as_double(size)}; }

namespace {

// The font style (font family, font size) of an element; an absent family
// reads as "", an absent size as 0, a null value stays null.
nb::object font_style(const Metadata &meta) {
    nb::object family = meta.get(names().font_family);
    nb::object size = meta.get(names().font_size);
    if (!family.is_valid()) family = nb::str("");
    if (!size.is_valid()) size = nb::int_(0);
    return nb::make_tuple(family, size);
}

bool is_title_or_heading_candidate(nb::handle style, const Size &paragraph_size) {
    Size size = size_of(item(style, 1));
    if (!size.known || !paragraph_size.known) return false;
    if (size.value > paragraph_size.value) return true;
    return is_bold(item(style, 0)) && size.value >= paragraph_size.value - 2;
}

nb::object set_null_style_elements_as_paragraph(nb::handle, nb::handle elements) {
    const Names &n = names();
    for (nb::handle element : elements) {
        if (!structure_is(element, n.uncategorized)) continue;
        Metadata meta(element);
        if (is_absent_or_none(meta.get(n.font_family)) && is_absent_or_none(meta.get(n.font_size)))
            set_structure(element, n.paragraph);
    }
    return nb::borrow(elements);
}

nb::dict get_font_style_frequency(nb::handle, nb::handle elements) {
    const Names &n = names();
    nb::dict slot_of;  // font style -> index into totals, in order of first occurrence
    std::vector<nb::object> styles;
    std::vector<long long> totals;
    for (nb::handle element : elements) {
        if (!structure_is(element, n.uncategorized)) continue;
        nb::object style = font_style(Metadata(element));
        nb::object text = nb::steal(PyObject_GetAttr(element.ptr(), n.text));
        if (!text.is_valid()) throw nb::python_error();
        Py_ssize_t weight = PyObject_Length(text.ptr());
        if (weight < 0) throw nb::python_error();
        PyObject *slot = PyDict_GetItemWithError(slot_of.ptr(), style.ptr());
        if (slot) {
            totals[PyLong_AsSsize_t(slot)] += weight;
        } else {
            if (PyErr_Occurred()) throw nb::python_error();
            slot_of[style] = nb::int_(styles.size());
            styles.push_back(style);
            totals.push_back(weight);
        }
    }
    nb::dict frequency;
    for (size_t i = 0; i < styles.size(); ++i) frequency[styles[i]] = nb::int_(totals[i]);
    return frequency;
}

nb::dict define_font_style_structure_category(nb::handle, nb::handle elements, nb::handle paragraph_font_style) {
    namespace s = vt::model::structure;
    const Names &n = names();
    const Size paragraph_size = size_of(item(paragraph_font_style, 1));
    nb::dict categories;
    int heading_index = 0;
    for (nb::handle element : elements) {
        if (!structure_is(element, n.uncategorized)) continue;
        nb::object style = font_style(Metadata(element));
        int known = PyDict_Contains(categories.ptr(), style.ptr());
        if (known < 0) throw nb::python_error();
        if (known) continue;
        bool within_max_heading_level_limit = heading_index <= s::MAX_HEADING_LEVEL;
        if (is_title_or_heading_candidate(style, paragraph_size) && within_max_heading_level_limit) {
            categories[style] = nb::handle(heading_index == 0 ? n.title : n.heading[heading_index]);
            ++heading_index;
        } else {
            categories[style] = nb::handle(n.paragraph);
        }
    }
    return categories;
}

// The style with the largest total; on a tie the one that occurs first.
nb::object paragraph_style_of(nb::handle font_style_frequency) {
    nb::object items = nb::steal(PyMapping_Items(font_style_frequency.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    nb::object best_style, best_total;
    for (nb::handle entry : items) {
        nb::object total = item(entry, 1);
        if (best_total.is_valid()) {
            int greater = PyObject_RichCompareBool(total.ptr(), best_total.ptr(), Py_GT);
            if (greater < 0) throw nb::python_error();
            if (!greater) continue;
        }
        best_style = item(entry, 0);
        best_total = total;
    }
    return best_style;
}

nb::object lookup(nb::handle mapping, nb::handle key) {
    PyObject *v;
    if (PyDict_Check(mapping.ptr())) {
        v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    v = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (v) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

nb::object define_structure_based_on_metadatas(nb::handle self, nb::handle elements_in, nb::handle tolerance) {
    const Names &n = names();
    nb::object elements = self.attr("_set_null_style_elements_as_paragraph")(elements_in);
    nb::object y_frequency = self.attr("_get_y_coordinate_page_frequency")(elements);
    nb::object style_frequency = self.attr("_get_font_style_frequency")(elements);
    if (!truthy(style_frequency)) return elements;

    elements = self.attr("_define_element_structure_for_header_footer")(elements, y_frequency, tolerance);
    nb::object paragraph_font_style = paragraph_style_of(style_frequency);
    elements = self.attr("_define_element_structure_for_footnote")(elements, paragraph_font_style);
    nb::object categories = self.attr("_define_font_style_structure_category")(elements, paragraph_font_style);

    for (nb::handle element : elements) {
        if (!structure_is(element, n.uncategorized)) continue;
        nb::object category = lookup(categories, font_style(Metadata(element)));
        set_structure(element, category.is_valid() ? category.ptr() : n.paragraph);
    }
    return elements;
}

// ------------------------------------------------------------- label passes --

struct Label {
    std::string_view key;
    const char *structure;
};

namespace s = vt::model::structure;

constexpr Label kRoleToStructure[] = {
    {"title", s::TITLE},   {"sectionHeading", s::HEADING[1]}, {"footnote", s::FOOTNOTE},
    {"pageHeader", s::HEADER}, {"pageFooter", s::FOOTER},        {"pageNumber", s::FOOTER},
};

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
nb::object apply_label_map(nb::handle elements, PyObject *key, const Label (&map)[N]) {
    for (nb::handle element : elements) {
        nb::object label = Metadata(element).get(key);
        if (!label.is_valid() || !PyUnicode_Check(label.ptr())) continue;
        Py_ssize_t size = 0;
        const char *data = PyUnicode_AsUTF8AndSize(label.ptr(), &size);
        if (!data) throw nb::python_error();
        std::string_view text(data, static_cast<size_t>(size));
        for (const Label &entry : map) {
            if (entry.key != text) continue;
            set_structure(element, nb::str(entry.structure).ptr());
            break;
        }
    }
    return nb::borrow(elements);
}

// -------------------------------------------------------------------- parse --

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::handle module = this_module.get();
    nb::object element_cls = module.attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);
    nb::object tolerance = get_item(kwargs, "header_footer_tolerance", nb::int_(0));
    elements = self.attr("_define_structure_based_on_metadatas")(elements, tolerance);
    elements = self.attr("_define_structure_based_on_metadata_role")(elements);
    elements = self.attr("_define_structure_based_on_metadata_class_name")(elements);
    return element_cls.attr("to_list_dict")(elements);
}

}  // namespace
}  // namespace vt::parser::pdf

namespace {

using namespace vt::parser::pdf;

void init(nb::module_ &m) {
    namespace s = vt::model::structure;
    vt::bind_names(m, "vorn_tavrine.model.element",
                   {"Element", "UNCATEGORIZED_TEXT", "PARAGRAPH", "TITLE", "HEADING", "MAX_HEADING_LEVEL", "HEADER",
                    "FOOTER", "FOOTNOTE", "IMAGE", "TABLE"});
    m.attr("BaseParser") = vt::import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    m.attr("HEADER_THRESHOLD_POSITION") = HEADER_THRESHOLD_POSITION;
    m.attr("FOOTER_THRESHOLD_POSITION") = FOOTER_THRESHOLD_POSITION;
    m.attr("FOOTNOTE_POSITION_RATIO") = FOOTNOTE_POSITION_RATIO;

    nb::object cls =
        vt::ClassBuilder(m, "PDFParser")
            .base(m.attr("BaseParser"))
            .doc("Parser for PDF elements: structures from font styles, positions and layout labels.")
            .def("parse", &parse, nb::arg("loaded_elements").none(), nb::arg("kwargs"))
            .def("_define_structure_based_on_metadatas", &define_structure_based_on_metadatas, nb::arg("elements").none(),
                 nb::arg("header_footer_tolerance").none())
            .def("_set_null_style_elements_as_paragraph", &set_null_style_elements_as_paragraph,
                 nb::arg("elements").none())
            .def(
                "_get_y_coordinate_page_frequency",
                [](nb::handle, nb::handle elements) { return y_coordinate_page_frequency(elements); },
                nb::arg("elements").none())
            .def("_get_font_style_frequency", &get_font_style_frequency, nb::arg("loaded_elements").none())
            .def(
                "_get_frequency_with_tolerance",
                [](nb::handle, nb::handle frequency, nb::handle tolerance) {
                    return frequency_with_tolerance(frequency, tolerance);
                },
                nb::arg("element_y_coordinate_frequency").none(), nb::arg("header_footer_tolerance").none())
            .def("_define_element_structure_for_header_footer", &define_header_footer, nb::arg("elements").none(),
                 nb::arg("element_y_coordinate_frequency").none(), nb::arg("header_footer_tolerance").none())
            .def(
                "_is_element_footnote_candidate",
                [](nb::handle, nb::handle element, nb::handle style) { return is_footnote_candidate(element, style); },
                nb::arg("element").none(), nb::arg("paragraph_font_style").none())
            .def(
                "_is_element_footnote",
                [](nb::handle, nb::handle candidate, nb::handle others) { return is_footnote(candidate, others); },
                nb::arg("footnote_candidates").none(), nb::arg("uncategorized_elements").none())
            .def("_define_element_structure_for_footnote", &define_footnote, nb::arg("elements").none(),
                 nb::arg("paragraph_font_style").none())
            .def("_define_font_style_structure_category", &define_font_style_structure_category,
                 nb::arg("elements").none(), nb::arg("paragraph_font_style").none())
            .def(
                "_define_structure_based_on_metadata_role",
                [](nb::handle, nb::handle elements) {
                    return apply_label_map(elements, names().role, kRoleToStructure);
                },
                nb::arg("elements").none())
            .def(
                "_define_structure_based_on_metadata_class_name",
                [](nb::handle, nb::handle elements) {
                    return apply_label_map(elements, names().class_name, kClassNameToStructure);
                },
                nb::arg("elements").none())
            .build();
    for (const char *name : {"_is_element_footnote_candidate", "_is_element_footnote"})
        register_own_method(name, cls.attr(name));
}

}  // namespace

VT_MODULE("vorn_tavrine.parser.document.pdf_parser", init);
