// The message-only error classes of the scraping machinery.
#include "vorn_tavrine/downloader/html/exception/scrape_errors.hpp"

#include <string>

#include "core/names.hpp"
#include "core/py.hpp"

namespace vt::downloader::html::exception {
namespace {

namespace names {
const Name message{"message"}, init{"__init__"};
}  // namespace names

// Calls the `__init__` of `Exception` through the class, with `self` passed by hand, so
// `str(error)` yields the message as well as the `message` attribute.
void init_error(nb::handle self, nb::handle message) {
    nb::setattr(self, names::message, message);
    nb::handle(PyExc_Exception).attr(names::init)(self, message);
}

}  // namespace

void build_message_error(nb::module_ &module, const char *name, const char *default_message, const char *doc) {
    // `nb::sig` keeps a bare pointer, so the text must stay in this local until the builder chain
    // below has finished.
    std::string sig = cat("def __init__(self, message: str = ", quoted(nb::str(default_message)), ") -> None");
    ClassBuilder(module, name)
        .base(nb::handle(PyExc_Exception))
        .doc(doc)
        .def("__init__", &init_error, nb::sig(sig.c_str()), nb::arg("message").none() = nb::str(default_message),
             "Keeps ``message`` and makes it the error's text.")
        .build();
}

}  // namespace vt::downloader::html::exception
