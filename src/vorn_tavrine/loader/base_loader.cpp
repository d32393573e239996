// `BaseLoader`: the abstract contract of every loader, one operation
// `load(source, loaded_elements=None, **kwargs)` that turns a source (a path,
// a URL or the content itself) into element mappings.
#include "vorn_tavrine/loader/base_loader.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader {

nb::object base_loader_class() { return import_attr("vorn_tavrine.loader.base_loader", "BaseLoader"); }

}  // namespace vt::loader

namespace {

void init(nb::module_ &m) {
    vt::bind_names(m, "abc", {"ABC", "abstractmethod"});

    vt::ClassBuilder(m, "BaseLoader")
        .base(m.attr("ABC"))
        .doc("Loader contract: loads a source into a list of element mappings.")
        .def_abstract(
            "load", [](nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); }, nb::arg("source"),
            nb::arg("loaded_elements") = nb::none(), nb::arg("kwargs"))
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.base_loader", init);
