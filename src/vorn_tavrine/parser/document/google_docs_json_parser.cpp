// `GoogleDocsJSONParser`: structures of Google Docs elements from the
// paragraphs' named styles.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::parser::document {
namespace {

namespace structure = model::structure;

constexpr const char *kModule = "vorn_tavrine.parser.document.google_docs_json_parser";
const ModuleHandle this_module{kModule};

// The mapping step, run directly while it is the class's own.
const Step map_named_style_step{"_map_named_style_to_structure"};

// The module's `_NAMED_STYLE_TO_STRUCTURE`, read at call time like any module
// global, so a host that replaces it is honoured.
nb::object style_map() { return this_module.attr("_NAMED_STYLE_TO_STRUCTURE"); }

namespace names {
const Name metadata{"metadata"}, named_style_type{"named_style_type"}, structure{"structure"};
}  // namespace names

// `style_map.get(named_style_type, PARAGRAPH)`.
nb::object map_named_style(nb::handle style_map, nb::handle named_style_type) {
    // The default applies when the table lacks the key, which includes None passed in directly by
    // a Python caller.
    return get_item(style_map, named_style_type, nb::str(structure::PARAGRAPH));
}

// Elements are converted from mappings, given a structure in place, filtered and converted back.
// The mapper is chosen once per call, not once per element.
nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    nb::object element_cls = this_module.get().attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);

    // A subclass may map named styles its own way; the class's own mapping is
    // taken directly.
    const bool own_mapper = map_named_style_step.is_own(self);
    // Exactly one of `bound_mapper` and `styles` is set; the other stays a null object, and the
    // loop must use it only under the matching `own_mapper` value.
    nb::object bound_mapper = own_mapper ? nb::object() : self.attr(map_named_style_step.name());
    // The table is fetched once here, so replacing the module global takes effect from the next
    // call to `parse`.
    nb::object styles = own_mapper ? style_map() : nb::object();

    nb::str empty("");
    for (nb::handle element : elements) {
        // An element that already has a structure is left alone and does not reach the mapper.
        if (!model::is_uncategorized(element)) continue;
        nb::object named_style = record::get_or(element.attr(names::metadata), names::named_style_type, nb::none());
        // A missing, null or otherwise falsy style is replaced with a string, so a subclass's
        // mapper does not have to cope with None.
        if (!truthy(named_style)) named_style = empty;
        nb::object mapped = own_mapper ? map_named_style(styles, named_style) : bound_mapper(named_style);
        // The result of a subclass's mapper is stored as it is, without a check that it names a
        // known structure.
        nb::setattr(element, names::structure, mapped);
    }
    // The filter is looked up on `self`, so a subclass can replace it too; it sees the list after
    // the structures are set.
    nb::object kept = self.attr("_remove_empty_elements")(elements);
    return element_cls.attr("to_list_dict")(kept);
}

void init(nb::module_ &m) {
    m.doc() = "The Google Docs JSON parser: titles and headings from the paragraphs' named styles.";
    m.attr("Element") = import_attr("vorn_tavrine.model.element", "Element");
    m.attr("BaseParser") = import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    // Keys are compared exactly, case included. SUBTITLE and NORMAL_TEXT map to the same value as
    // the fallback for unknown styles; listing them keeps the table explicit for code that reads
    // or replaces it.
    nb::dict table;
    table["TITLE"] = structure::TITLE;
    table["SUBTITLE"] = structure::PARAGRAPH;
    // Level 1 yields the key "HEADING_1" with `HEADING[1]`, and so on up to the deepest level. The
    // keys follow `MAX_HEADING_LEVEL`, so raising it adds entries without a change here.
    for (int level = 1; level <= structure::MAX_HEADING_LEVEL; ++level)
        table[vt::str(cat("HEADING_", std::to_string(level)))] = structure::HEADING[level];
    table["NORMAL_TEXT"] = structure::PARAGRAPH;
    // `style_map` looks this name up again at call time, both for `parse` and for the mapping
    // method, so the attribute name must match there.
    m.attr("_NAMED_STYLE_TO_STRUCTURE") = table;

    nb::object cls =
        ClassBuilder(m, "GoogleDocsJSONParser")
            .base(m.attr("BaseParser"))
            .doc("Gives Google Docs elements their structure from the named style and drops blank elements.")
            .def("parse", &parse,
                 nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                         "list[dict[str, typing.Any]]"),
                 nb::arg("loaded_elements").none(), nb::arg("kwargs"),
                 "Structures uncategorized elements from their Google Docs named style (through\n"
                 "`_map_named_style_to_structure`) and drops the elements whose text is blank. No options.")
            .def(
                "_map_named_style_to_structure",
                [](nb::handle, nb::handle named_style_type) { return map_named_style(style_map(), named_style_type); },
                nb::sig("def _map_named_style_to_structure(self, named_style_type: str | None) -> str"),
                nb::arg("named_style_type").none(),
                "The structure of a named style (`_NAMED_STYLE_TO_STRUCTURE`), \"paragraph\" when it has none.")
            .def(
                "_remove_empty_elements",
                [](nb::handle, nb::handle elements) { return model::without_blank_texts(elements); },
                nb::sig("def _remove_empty_elements(self, elements: list[Element]) -> list[Element]"),
                nb::arg("elements"), "The elements whose text is not blank, in order.")
            .build();
    // The step needs the finished class to know which method is the class's own; `parse` relies on
    // this when it decides whether to bypass the Python call.
    map_named_style_step.remember(cls);
}

}  // namespace
}  // namespace vt::parser::document

VT_MODULE(vt::parser::document::kModule, vt::parser::document::init);
