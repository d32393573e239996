/*
 * Builds exception classes at run time through ClassBuilder; both overloads share `init_error` as
 * the `__init__` and differ only in whether `message` may be left out or None.
 */
#include "core/message_error.hpp"

#include <string>

#include "core/names.hpp"
#include "core/py.hpp"

namespace vt {
namespace {

namespace names {
const Name message{"message"}, init{"__init__"};
}  // namespace names

// Calls Exception's `__init__` directly, not through `self`, which would lead back here.
void init_error(nb::handle self, nb::handle message) {
    nb::setattr(self, names::message, message);
    nb::handle(PyExc_Exception).attr(names::init)(self, message);
}

}  // namespace

nb::object build_message_error(nb::handle module, const char *name, const char *doc) {
    return ClassBuilder(module, name)
        .base(nb::handle(PyExc_Exception))
        .doc(doc)
        .def("__init__", &init_error, nb::arg("message"), nb::sig("def __init__(self, message: str) -> None"),
             "Keeps `message`, which is also the error's text.")
        .build();
}

// An explicit None is not replaced by the default: it is kept as `message`, and the error's text
// reads "None".
nb::object build_message_error(nb::handle module, const char *name, const char *doc, const char *default_message) {
    // The default appears in the signature text and in the `nb::arg` below; both come from
    // `default_message`, so they agree.
    std::string sig = cat("def __init__(self, message: str = ", quoted(nb::str(default_message)), ") -> None");
    return ClassBuilder(module, name)
        .base(nb::handle(PyExc_Exception))
        .doc(doc)
        .def("__init__", &init_error, nb::sig(sig.c_str()), nb::arg("message").none() = nb::str(default_message),
             "Keeps ``message`` and makes it the error's text.")
        .build();
}

}  // namespace vt
