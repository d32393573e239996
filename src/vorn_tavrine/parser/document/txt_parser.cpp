// `TXTParser`: every uncategorized line of a text file becomes a paragraph.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::parser::document {
namespace {

namespace structure = model::structure;

// Converts the loader's dictionaries to `Element` objects, marks the uncategorized ones as
// paragraphs and converts them all back. `parse` filters nothing, so blank elements stay in the
// result. It reads `Element` from the module, where `init` has to bind it first.
constexpr const char *kModule = "vorn_tavrine.parser.document.txt_parser";
const ModuleHandle this_module{kModule};

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    nb::object element_cls = this_module.get().attr("Element");
    nb::object elements = element_cls.attr("from_list_dict")(loaded_elements);
    // Made once before the loop and shared by the elements that receive it, which is fine because
    // a Python string cannot change.
    nb::str paragraph(structure::PARAGRAPH);
    for (nb::handle element : elements)
        if (model::is_uncategorized(element)) nb::setattr(element, "structure", paragraph);
    return element_cls.attr("to_list_dict")(elements);
}

void init(nb::module_ &m) {
    m.doc() = "The TXT parser: uncategorized text lines become paragraphs.";
    m.attr("Element") = import_attr("vorn_tavrine.model.element", "Element");
    m.attr("BaseParser") = import_attr("vorn_tavrine.parser.base_parser", "BaseParser");

    // No constructor is defined here, so creating an instance relies on what `BaseParser`
    // provides; `parse` itself reads nothing from `self`.
    ClassBuilder(m, "TXTParser")
        .base(m.attr("BaseParser"))
        .doc("Gives every uncategorized element of a text file the paragraph structure.")
        .def("parse", &parse,
             nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                     "list[dict[str, typing.Any]]"),
             nb::arg("loaded_elements").none(), nb::arg("kwargs"),
             "Turns every uncategorized element into a paragraph; the others keep their structure. No\n"
             "options.")
        .build();
}

}  // namespace
}  // namespace vt::parser::document

VT_MODULE("vorn_tavrine.parser.document.txt_parser", vt::parser::document::init);
