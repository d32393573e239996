// `vorn_tavrine.request_handler`: the request intake interface that hosts implement.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::request_handler {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Request intake: the interface that host services implement to take in processing requests.",
                 {{"vorn_tavrine.request_handler.base_request_handler", {"BaseRequestHandler"}}});
}

}  // namespace
}  // namespace vt::request_handler

VT_PACKAGE("vorn_tavrine.request_handler", vt::request_handler::init);
