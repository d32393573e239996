// `BaseRequestHandler`: takes in a document-processing request, implemented by the host.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::bind_names(m, "abc", {"ABC", "abstractmethod"});

    vt::ClassBuilder(m, "BaseRequestHandler")
        .base(m.attr("ABC"))
        .doc("Takes in document-processing requests, typically by enqueuing them for workers.")
        .def_abstract(
            "handle_request", [](nb::handle, nb::kwargs) { return nb::none(); },
            "Handles one request given as named options; may return a result such as the id of the "
            "request created.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.request_handler.base_request_handler", init);
