// `vorn_tavrine.response_handler`: the outcome reporting interface that hosts implement.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Outcome reporting: the interface that host services implement to report how processing ended.",
                     {{"vorn_tavrine.response_handler.base_response_handler", {"BaseResponseHandler"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.response_handler", init);
