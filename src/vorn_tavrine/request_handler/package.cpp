// `vorn_tavrine.request_handler`: the request intake interface that hosts implement.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "Request intake: the interface that host services implement to take in processing requests.";
    vt::bind_names(m, "vorn_tavrine.request_handler.base_request_handler", {"BaseRequestHandler"});
    vt::set_all(m, {"BaseRequestHandler"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.request_handler", init);
