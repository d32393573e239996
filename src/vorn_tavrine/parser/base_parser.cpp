// `BaseParser`: an abstract class with one abstract operation,
// `parse(loaded_elements, **kwargs)`. A parser takes the elements a loader
// produced (or an earlier parser returned) and gives every element its
// document structure; by convention it takes and returns element mappings.
#include "vorn_tavrine/parser/base_parser.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::parser {

nb::object base_parser_class() { return import_attr("vorn_tavrine.parser.base_parser", "BaseParser"); }

namespace {

void init(nb::module_ &m) {
    bind_names(m, "abc", {"ABC", "abstractmethod"});

    ClassBuilder(m, "BaseParser")
        .base(m.attr("ABC"))
        .doc("Parser contract: defines the document structure of loaded elements.")
        .def_abstract(
            "parse", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig("def parse(self, loaded_elements: typing.Any, **kwargs: typing.Any) -> typing.Any"),
            nb::arg("loaded_elements").none(), nb::arg("kwargs"),
            "Gives structure to `loaded_elements` (normally a list of element mappings from a loader or from the\n"
            "previous parser) and returns the parsed elements, normally a list of element mappings.\n\n"
            "`**kwargs` are the call's named options; every parser accepts options it does not use.")
        .build();
}

}  // namespace
}  // namespace vt::parser

VT_MODULE("vorn_tavrine.parser.base_parser", vt::parser::init);
