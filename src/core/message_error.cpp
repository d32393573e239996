#include "core/message_error.hpp"

#include "core/py.hpp"

namespace vt {

nb::object build_message_error(nb::handle module, const char *name, const char *doc) {
    return ClassBuilder(module, name)
        .base(nb::handle(PyExc_Exception))
        .doc(doc)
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

}  // namespace vt
