// `vorn_tavrine.housekeeping`: the clean-up interface that hosts implement.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "Housekeeping of stored files: the interface that host services implement.";
    vt::bind_names(m, "vorn_tavrine.housekeeping.base_housekeeping", {"BaseHouseKeeping"});
    vt::set_all(m, {"BaseHouseKeeping"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.housekeeping", init);
