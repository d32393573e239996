// `HtmlLoadException`: loading a web page failed. Its only field, `message`,
// is also the error's text.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"

namespace vt::loader::html {

nb::object html_load_exception_class() {
    return import_attr("vorn_tavrine.loader.html.exception.html_load_exception", "HtmlLoadException");
}

}  // namespace vt::loader::html

namespace {

void init(nb::module_ &m) {
    nb::handle exception_type(PyExc_Exception);
    vt::ClassBuilder(m, "HtmlLoadException")
        .base(exception_type)
        .doc("Raised when a web page cannot be loaded; the message is the error's whole text.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle message) {
                nb::setattr(self, "message", message);
                nb::handle(PyExc_Exception).attr("__init__")(self, message);
            },
            nb::sig("def __init__(self, message: str) -> None"), nb::arg("message").none(),
            "Keeps `message` as the error's text and as its `message` attribute.")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.html.exception.html_load_exception", init);
