// `vorn_tavrine.housekeeping`: the clean-up interface that hosts implement.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::housekeeping {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Housekeeping of stored files: the interface that host services implement.",
                 {{"vorn_tavrine.housekeeping.base_housekeeping", {"BaseHouseKeeping"}}});
}

}  // namespace
}  // namespace vt::housekeeping

VT_PACKAGE("vorn_tavrine.housekeeping", vt::housekeeping::init);
