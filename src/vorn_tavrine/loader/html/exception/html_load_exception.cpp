// `HtmlLoadException`: loading a web page failed. Its only field, `message`,
// is also the error's text.
#include "vorn_tavrine/loader/html/exception/html_load_exception.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::html::exception {

// Registers the `HtmlLoadException` class when its module is set up, and hands it to C++ code by
// importing it by name, so both languages work with the same class object.
nb::object html_load_exception_class() { return import_attr(kModule, "HtmlLoadException"); }

namespace {

void init(nb::module_ &m) {
    // Static, so that the captureless lambda below can still use both names when it runs after
    // `init` has returned.
    static const Name message_name{"message"}, init_name{"__init__"};
    nb::handle exception_type(PyExc_Exception);
    ClassBuilder(m, "HtmlLoadException")
        .base(exception_type)
        .doc("Raised when a web page cannot be loaded; the message is the error's whole text.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle message) {
                nb::setattr(self, message_name, message);
                // The base initialiser sets `args`, from which `str(error)` is made.
                nb::handle(PyExc_Exception).attr(init_name)(self, message);
            },
            nb::sig("def __init__(self, message: str) -> None"), nb::arg("message").none(),
            "Keeps `message` as the error's text and as its `message` attribute.")
        .build();
}

}  // namespace
}  // namespace vt::loader::html::exception

VT_MODULE(vt::loader::html::exception::kModule, vt::loader::html::exception::init);
