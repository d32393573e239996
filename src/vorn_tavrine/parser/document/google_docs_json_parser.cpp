// `GoogleDocsJSONParser`: structures of Google Docs elements from the
// paragraphs' named styles.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace {

namespace structure = vt::model::structure;

constexpr const char *kModule = "vorn_tavrine.parser.document.google_docs_json_parser";
const vt::ModuleHandle this_module{kModule};

// The class's own mapping method, set by the latest initialisation of the
// module and kept for the process.
PyObject *g_own_mapper = nullptr;

// The module's `_NAMED_STYLE_TO_STRUCTURE`, read at call time like any module
// global, so a host that replaces it is honoured.
nb::object style_map() { return vt::import_attr(kModule, "_NAMED_STYLE_TO_STRUCTURE"); }

// `style_map.get(named_style_type, PARAGRAPH)`.
nb::object map_named_style(nb::handle style_map, nb::handle named_style_type) {
    if (PyDict_CheckExact(style_map.ptr())) {
        PyObject *found = PyDict_GetItemWithError(style_map.ptr(), named_style_type.ptr());  // borrowed
        if (found) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::str(structure::PARAGRAPH);
    }
    return style_map.attr("get")(named_style_type, structure::PARAGRAPH);
}

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    nb::object element_cls = this_module.get().attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);

    // A subclass may map named styles its own way; the class's own mapping is
    // taken directly.
    nb::object mapper = nb::getattr(self.type(), "_map_named_style_to_structure");
    const bool own_mapper = mapper.ptr() == g_own_mapper;
    nb::object bound_mapper = own_mapper ? nb::object() : self.attr("_map_named_style_to_structure");
    nb::object styles = own_mapper ? style_map() : nb::object();

    nb::str empty("");
    for (nb::handle element : elements) {
        if (!vt::model::is_uncategorized(element)) continue;
        nb::object named_style = nb::getattr(element.attr("metadata"), "named_style_type", nb::none());
        if (!vt::truthy(named_style)) named_style = empty;
        nb::object mapped = own_mapper ? map_named_style(styles, named_style) : bound_mapper(named_style);
        nb::setattr(element, "structure", mapped);
    }
    nb::object kept = self.attr("_remove_empty_elements")(elements);
    return element_cls.attr("to_list_dict")(kept);
}

void init(nb::module_ &m) {
    m.doc() = "The Google Docs JSON parser: titles and headings from the paragraphs' named styles.";
    m.attr("Element") = vt::import_attr("vorn_tavrine.model.element", "Element");
    m.attr("BaseParser") = vt::import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    nb::dict table;
    table["TITLE"] = structure::TITLE;
    table["SUBTITLE"] = structure::PARAGRAPH;
    for (int level = 1; level <= structure::MAX_HEADING_LEVEL; ++level)
        table[nb::str(vt::cat("HEADING_", std::to_string(level)).c_str())] = structure::HEADING[level];
    table["NORMAL_TEXT"] = structure::PARAGRAPH;
    m.attr("_NAMED_STYLE_TO_STRUCTURE") = table;

    nb::object cls =
        vt::ClassBuilder(m, "GoogleDocsJSONParser")
            .base(m.attr("BaseParser"))
            .doc("Gives Google Docs elements their structure from the named style and drops blank elements.")
            .def("parse", &parse, nb::arg("loaded_elements").none(), nb::arg("kwargs"))
            .def(
                "_map_named_style_to_structure",
                [](nb::handle, nb::handle named_style_type) { return map_named_style(style_map(), named_style_type); },
                nb::arg("named_style_type").none())
            .def(
                "_remove_empty_elements",
                [](nb::handle, nb::handle elements) { return vt::model::without_blank_texts(elements); },
                nb::arg("elements"))
            .build();
    g_own_mapper = nb::getattr(cls, "_map_named_style_to_structure").inc_ref().ptr();
}

}  // namespace

VT_MODULE("vorn_tavrine.parser.document.google_docs_json_parser", init);
