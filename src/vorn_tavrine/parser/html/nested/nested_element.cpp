// `NestedElement`: the working record of the HTML JSON processor, an
// `Element` that also carries its emission number. `to_element` hands the
// number on as metadata "element_id" of a plain element that shares nothing
// with the record.
#include "vorn_tavrine/parser/html/nested/nested_element.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::parser::html::nested {
namespace {

// Registers a Python class on top of the element class and shares its element building with C++
// callers through `element_of`. Both conversions end with the number under "element_id" in the
// metadata: `to_dict` writes it into a finished mapping, `to_element` into a copied metadata
// record. The module's `deepcopy` and `Element` are looked up when a conversion runs, so a
// replaced name takes effect, and `to_element_names_are_own` tells a caller whether that has
// happened.
constexpr const char *kModule = kNestedElementModule;
const ModuleHandle this_module{kModule};
const ModuleStep deepcopy_name{this_module, "deepcopy"};
const ModuleStep element_name{this_module, "Element"};

namespace names {
const Name text{"text"}, structure{"structure"}, metadata{"metadata"}, element_id{"element_id"};
}  // namespace names

// The copy has to come before `element_of`, which writes the number into the metadata it is given;
// without it the record's own metadata would change.
nb::object to_element(nb::handle self) {
    // The standard library's copy of a record is the record's own deep copy.
    nb::object metadata = deepcopy_name.is_own() ? record::deep_copy(self.attr(names::metadata))
                                                 : nb::object(this_module.attr("deepcopy")(self.attr(names::metadata)));
    return element_of(self.attr(names::text), self.attr(names::structure), metadata, self.attr(names::element_id));
}

// Runs the list conversion on a list of one and patches the single mapping that comes back.
nb::object to_dict(nb::handle self) {
    nb::list one;
    one.append(self);
    nb::object mapping = item(model::to_list_dict(one), 0);
    nb::object metadata = get_item(mapping, names::metadata.handle(), nb::none());
    // Metadata that is absent, none or not a dict is replaced by a fresh dict, so the number has
    // somewhere to go.
    if (metadata.is_none() || !PyDict_Check(metadata.ptr())) {
        metadata = nb::dict();
        set_item(mapping, names::metadata, metadata);
    }
    set_item(metadata, names::element_id, self.attr(names::element_id));
    return mapping;
}

}  // namespace

bool to_element_names_are_own() { return deepcopy_name.is_own() && element_name.is_own(); }

// Changes `metadata` in place before building.
nb::object element_of(nb::handle text, nb::handle structure, nb::handle metadata, nb::handle element_id) {
    record::set(metadata, names::element_id, element_id);
    return model::build_element(this_module.attr("Element"), text, structure, metadata);
}

namespace {

void init(nb::module_ &m) {
    nb::object element = model::element_class();
    m.attr("Element") = element;
    m.attr("deepcopy") = import_attr("copy", "deepcopy");
    ClassBuilder(m, "NestedElement")
        .base(element)
        .doc("An element with the number the HTML JSON processor gave it when it was emitted.")
        .methods_after_creation()
        .field("element_id", builtin("int"), nb::int_(0))
        .def("to_dict", &to_dict, nb::sig("def to_dict(self) -> dict[str, typing.Any]"),
             "The element mapping, with \"element_id\" inside its \"metadata\".")
        .def("to_element", &to_element, nb::sig("def to_element(self) -> Element"),
             "A new plain Element: the text, the structure and a deep copy of the metadata holding "
             "\"element_id\".")
        .build();
    // Comes after both names are bound, so each step finds its name in the module.
    deepcopy_name.remember(m);
    element_name.remember(m);
}

}  // namespace
}  // namespace vt::parser::html::nested

VT_MODULE(vt::parser::html::nested::kModule, vt::parser::html::nested::init);
