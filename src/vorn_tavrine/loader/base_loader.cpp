// `BaseLoader`: the abstract contract of every loader, one operation
// `load(source, loaded_elements=None, **kwargs)` that turns a source (a path,
// a URL or the content itself) into element mappings.
#include "vorn_tavrine/loader/base_loader.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader {

// Defines the abstract loader class and gives other modules access to it. `base_loader_class`
// fetches it by import, so a concrete loader can ask for its base during its own `init`, whichever
// module is loaded first.
nb::object base_loader_class() { return import_attr("vorn_tavrine.loader.base_loader", "BaseLoader"); }

nb::object bind_loader_classes(nb::module_ &m, bool with_metadata) {
    nb::object base = base_loader_class();
    // The classes become attributes of the loader's own module, where its code looks them up;
    // without `with_metadata` the name `ElementMetadata` is left unbound.
    m.attr("BaseLoader") = base;
    m.attr("Element") = model::element_class();
    if (with_metadata) m.attr("ElementMetadata") = model::element_metadata_class();
    return base;
}

}  // namespace vt::loader

namespace {

void init(nb::module_ &m) {
    // This must come first, because `ABC` is read back from the module as the base class just
    // below.
    vt::bind_names(m, "abc", {"ABC", "abstractmethod"});

    vt::ClassBuilder(m, "BaseLoader")
        .base(m.attr("ABC"))
        .doc("Loader contract: loads a source into a list of element mappings.")
        .def_abstract(
            "load", [](nb::handle, nb::handle, nb::handle, nb::kwargs) { return nb::none(); },
            nb::sig(
                "def load(self, source: str, loaded_elements: typing.Any = None, **kwargs: typing.Any) -> typing.Any"),
            nb::arg("source"), nb::arg("loaded_elements") = nb::none(), nb::arg("kwargs"),
            "Loads `source` (a file path, a URL or the content itself, as the loader defines) and returns its\n"
            "elements, a list of element mappings (`Element.to_list_dict`).\n\n"
            "`loaded_elements` holds what the loaders before this one in a chain returned (None when there is\n"
            "none); `**kwargs` are the call's named options, which each loader documents.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.base_loader", init);
