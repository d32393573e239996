// `MaliciousSourceError`: a source must not be processed further (it was
// flagged as malicious, or it could not be scanned). Its `message` is also
// the error's text.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::virus_scanner {
namespace {

void init(nb::module_ &m) {
    ClassBuilder(m, "MaliciousSourceError")
        .base(nb::handle(PyExc_Exception))
        .doc("Raised when a source must not be processed: flagged as malicious, or not scanned at all.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle message) {
                nb::setattr(self, "message", message);
                nb::handle(PyExc_Exception).attr("__init__")(self, message);
            },
            nb::arg("message"), nb::sig("def __init__(self, message: str) -> None"),
            "Keeps `message`, which is also the error's text.")
        .build();
}

}  // namespace
}  // namespace vt::virus_scanner

VT_MODULE("vorn_tavrine.virus_scanner.exceptions", vt::virus_scanner::init);
