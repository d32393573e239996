// `HTMLNestedParser`: the nested HTML loader's node list of one page through
// a new `HTMLJsonProcessor`, its elements returned as element mappings.
//
// While the processor's walk and the element conversion are the built ones,
// the walk makes the mappings itself instead of records that would only be
// dumped.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/parser/base_parser.hpp"
#include "vorn_tavrine/parser/html/nested/html_json_processor.hpp"

namespace vt::parser::html::nested {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.html.nested.html_nested_parser";
const ModuleHandle this_module{kModule};

nb::object parse(nb::handle, nb::handle loaded_elements, nb::kwargs) {
    nb::object processor = this_module.attr("HTMLJsonProcessor")();
    nb::object to_list_dict = this_module.attr("Element").attr("to_list_dict");
    if (model::is_own_to_list_dict(to_list_dict))
        if (std::optional<nb::list> mappings = process_item_mappings(processor, loaded_elements)) return *mappings;
    nb::object elements = processor.attr("process_item")(loaded_elements);
    return to_list_dict(elements);
}

void init(nb::module_ &m) {
    nb::object base = base_parser_class();
    m.attr("BaseParser") = base;
    m.attr("Element") = model::element_class();
    m.attr("HTMLJsonProcessor") =
        import_attr("vorn_tavrine.parser.html.nested.html_json_processor", "HTMLJsonProcessor");
    ClassBuilder(m, "HTMLNestedParser")
        .base(base)
        .doc("Parses the nested HTML loader's node list of a page into structured element mappings.")
        .def("parse", &parse,
             nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) "
                     "-> list[dict[str, typing.Any]]"),
             nb::arg("loaded_elements").none(), nb::arg("kwargs"),
             "The page's elements as mappings, title first; an empty list when the page fails.\n\n"
             "No options are read.")
        .build();
}

}  // namespace
}  // namespace vt::parser::html::nested

VT_MODULE(vt::parser::html::nested::kModule, vt::parser::html::nested::init);
