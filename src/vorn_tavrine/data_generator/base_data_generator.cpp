// `BaseDataGenerator`: an abstract class with one abstract operation, `generate`.
#include "vorn_tavrine/data_generator/base_data_generator.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::data_generator {

// Defines the abstract Python class that data generators derive from and gives C++ callers access
// to it. `init` builds the class when the module is loaded; this function fetches it by module and
// name, so other modules can use it as a base without sharing a C++ type.
nb::object base_data_generator_class() {
    return import_attr("vorn_tavrine.data_generator.base_data_generator", "BaseDataGenerator");
}

}  // namespace vt::data_generator

namespace {

void init(nb::module_ &m) {
    nb::object abc = vt::import("abc");
    m.attr("ABC") = abc.attr("ABC");
    m.attr("Any") = vt::import_attr("typing", "Any");
    // The ABC base gives the abstract mark its effect: Python refuses to instantiate a subclass
    // that does not define `generate`.
    vt::ClassBuilder(m, "BaseDataGenerator")
        .base(abc.attr("ABC"))
        .doc(
            "The contract of every data generator: `generate(elements, **kwargs)` returns the element "
            "mappings, in input order, with data or metadata added.")
        .def_abstract(
            "generate", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig("def generate(self, elements: Any, **kwargs: Any) -> Any"), nb::arg("elements").none(),
            nb::arg("kwargs"), "Adds data or metadata to the given elements and returns them.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.data_generator.base_data_generator", init);
