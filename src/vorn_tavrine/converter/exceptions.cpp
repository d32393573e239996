// `ConversionError`: a conversion failed or gave no output. Its `message` is
// also the error's text.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::converter {
namespace {

void init(nb::module_ &m) {
    ClassBuilder(m, "ConversionError")
        .base(nb::handle(PyExc_Exception))
        .doc("Raised when a conversion fails or its output is missing.")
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
}  // namespace vt::converter

VT_MODULE("vorn_tavrine.converter.exceptions", vt::converter::init);
