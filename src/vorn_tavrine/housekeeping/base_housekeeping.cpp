// `BaseHouseKeeping`: folder clean-up, implemented by the host.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::housekeeping {
namespace {

// Builds an abstract Python class with one operation whose native body just returns None; the real
// work is left to a subclass.
void init(nb::module_ &m) {
    // Must run before the class is built, because its base is read back as the module attribute
    // ABC.
    bind_names(m, "abc", {"ABC", "abstractmethod"});

    ClassBuilder(m, "BaseHouseKeeping")
        .base(m.attr("ABC"))
        .doc("Housekeeping of stored files. Hosts implement `housekeeping`.")
        .def_abstract(
            "housekeeping", [](nb::handle, nb::handle) { return nb::none(); },
            nb::sig("def housekeeping(self, folder_path: str) -> None"), nb::arg("folder_path").none(),
            "Performs the housekeeping tasks on the folder at `folder_path`.")
        .build();
}

}  // namespace
}  // namespace vt::housekeeping

VT_MODULE("vorn_tavrine.housekeeping.base_housekeeping", vt::housekeeping::init);
