// `vorn_tavrine.response_handler`: the outcome reporting interface that hosts implement.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::response_handler {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Outcome reporting: the interface that host services implement to report how processing ended.",
                 {{"vorn_tavrine.response_handler.base_response_handler", {"BaseResponseHandler"}}});
}

}  // namespace
}  // namespace vt::response_handler

VT_PACKAGE("vorn_tavrine.response_handler", vt::response_handler::init);
