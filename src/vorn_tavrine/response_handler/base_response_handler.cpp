// `BaseResponseHandler`: reports how the processing of a document ended,
// implemented by the host.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::response_handler {
namespace {

// Builds an abstract Python class with one method for each outcome, success, deletion or failure,
// leaving the actual reporting to a host subclass.
void init(nb::module_ &m) {
    bind_names(m, "abc", {"ABC", "abstractmethod"});

    // Takes the instance and named options only, ignores both and returns None; it captures
    // nothing, so the same lambda can stand behind all three methods.
    auto nothing = [](nb::handle, nb::kwargs) { return nb::none(); };
    ClassBuilder(m, "BaseResponseHandler")
        .base(m.attr("ABC"))
        .doc("Reports the outcome of processing a document: indexed, deleted or failed.")
        .def_abstract("handle_success_response", nothing,
                      "Handles a success response: the document was indexed successfully.")
        .def_abstract("handle_deleted_response", nothing,
                      "Handles a deleted response: the document was deleted successfully.")
        .def_abstract("handle_failed_response", nothing,
                      "Handles a failed response: indexing or deleting the document failed.")
        .build();
}

}  // namespace
}  // namespace vt::response_handler

VT_MODULE("vorn_tavrine.response_handler.base_response_handler", vt::response_handler::init);
