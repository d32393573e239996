// `BaseRequestHandler`: takes in a document-processing request, implemented by the host.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::request_handler {
namespace {

// Builds an abstract Python class during module setup; its one method is registered as abstract,
// so a host subclass supplies the real handling.
void init(nb::module_ &m) {
    // Must run before the class is built, because the base is read back from the module as
    // `m.attr("ABC")`.
    bind_names(m, "abc", {"ABC", "abstractmethod"});

    ClassBuilder(m, "BaseRequestHandler")
        .base(m.attr("ABC"))
        .doc("Takes in document-processing requests, typically by enqueuing them for workers.")
        .def_abstract(
            "handle_request", [](nb::handle, nb::kwargs) { return nb::none(); },
            "Handles one request given as named options; may return a result such as the id of the "
            "request created.")
        .build();
}

}  // namespace
}  // namespace vt::request_handler

VT_MODULE("vorn_tavrine.request_handler.base_request_handler", vt::request_handler::init);
