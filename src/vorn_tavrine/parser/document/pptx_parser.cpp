// `PPTXParser`: structures of slide-deck elements from the placeholder type of
// the shape they come from.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::parser::document {
namespace {

namespace structure = model::structure;

// Converts the loader's dictionaries to `Element` objects, names the structure of those still
// uncategorized, drops the blank ones and converts the rest back to dictionaries. `parse` drives
// this: `structure_for` turns each shape's placeholder type into a structure, and the filter then
// runs over all elements. `init` must have bound `Element` on the module first, because `parse`
// looks it up there on every call. `parse` and the filter also need the `logger` that the
// constructor puts on the instance.
constexpr const char *kModule = "vorn_tavrine.parser.document.pptx_parser";
const ModuleHandle this_module{kModule};

struct PlaceholderRow {
    const char *placeholder;
    const char *structure;
};

// Keys are upper case because `structure_for` upper-cases the placeholder before comparing; a row
// written in lower case would never match.
constexpr PlaceholderRow kPlaceholderToStructure[] = {
    {"TITLE", structure::TITLE},        {"CENTER_TITLE", structure::TITLE}, {"VERTICAL_TITLE", structure::TITLE},
    {"SUBTITLE", structure::PARAGRAPH}, {"BODY", structure::PARAGRAPH},     {"VERTICAL_BODY", structure::PARAGRAPH},
    {"FOOTER", structure::FOOTER},      {"DATE", structure::FOOTER},        {"SLIDE_NUMBER", structure::FOOTER},
};

// The structure of an uncategorized element from its metadata's `placeholder`.
const char *structure_for(nb::handle metadata) {
    if (metadata.is_none()) return structure::PARAGRAPH;
    static const Name placeholder_key{"placeholder"};
    nb::object placeholder = record::get_or(metadata, placeholder_key, nb::none());
    // Catches the None used for a missing key as well as an empty string; None has no `upper` to
    // call below.
    if (!truthy(placeholder)) return structure::PARAGRAPH;
    // `.upper()` as Python calls it: a value that is no text fails here.
    nb::object name = placeholder.attr("upper")();
    if (!PyUnicode_Check(name.ptr())) return structure::PARAGRAPH;
    // The match is exact and covers the whole name: "center_title" becomes "CENTER_TITLE" and
    // gives TITLE, while "TITLE 1" equals no row and falls through to PARAGRAPH.
    for (const auto &row : kPlaceholderToStructure)
        if (str_equals(name, row.placeholder)) return row.structure;
    return structure::PARAGRAPH;
}

// Fills a new list and leaves `elements` as it was, so nothing is removed from a list while it is
// being iterated.
nb::list remove_empty_elements(nb::handle self, nb::handle elements) {
    nb::object logger = self.attr("logger");
    nb::list kept;
    for (nb::handle element : elements) {
        if (is_blank(element.attr("text")))
            log::debug(logger, "Skipping empty or unsupported chart element");
        else
            kept.append(element);
    }
    return kept;
}

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    nb::object logger = self.attr("logger");
    // Taking the length here means None or an iterator without a length raises before any element
    // is converted, although the binding accepts None.
    log::debug(logger, cat("Parsing ", std::to_string(nb::len(loaded_elements)), " loaded elements"));

    nb::object element_cls = this_module.get().attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);
    for (nb::handle element : elements) {
        // A structure set before this parser ran is kept; only uncategorized elements get one from
        // their placeholder.
        if (!model::is_uncategorized(element)) continue;
        nb::setattr(element, "structure", nb::str(structure_for(element.attr("metadata"))));
    }

    // Called through the instance, so a subclass that overrides `_remove_empty_elements` decides
    // what is kept.
    nb::object kept = self.attr("_remove_empty_elements")(elements);
    log::info(logger, cat("Finished parsing. ", std::to_string(nb::len(kept)), " elements retained after filtering."));
    return element_cls.attr("to_list_dict")(kept);
}

void init(nb::module_ &m) {
    m.doc() = "The PPTX parser: titles, paragraphs and footers from slide placeholder types.";
    m.attr("Element") = import_attr("vorn_tavrine.model.element", "Element");
    m.attr("BaseParser") = import_attr("vorn_tavrine.parser.base_parser", "BaseParser");
    log::bind_logger_manager(m);

    ClassBuilder(m, "PPTXParser")
        .base(m.attr("BaseParser"))
        .doc("Gives slide-deck elements their structure from the placeholder type and drops blank elements.")
        .def(
            "__init__",
            [](nb::handle self) { nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self)); },
            nb::sig("def __init__(self) -> None"), "Creates the parser's logger.")
        .def("parse", &parse,
             nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                     "list[dict[str, typing.Any]]"),
             nb::arg("loaded_elements").none(), nb::arg("kwargs"),
             "Structures slide elements from their placeholder type (titles, headings) and drops the elements\n"
             "whose text is blank. No options.")
        .def("_remove_empty_elements", &remove_empty_elements,
             nb::sig("def _remove_empty_elements(self, elements: list[Element]) -> list[Element]"), nb::arg("elements"),
             "The elements whose text is not blank, in order.")
        .build();
}

}  // namespace
}  // namespace vt::parser::document

VT_MODULE("vorn_tavrine.parser.document.pptx_parser", vt::parser::document::init);
