// `UnsupportedFileExtensionError`: a loader refused a source by its file
// extension. Its only field, `message`, is also the error's text.
#include "vorn_tavrine/loader/exception/unsupported_file_extension_error.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::exception {

// Defines a Python exception class and lets C++ code fetch it. `init` builds the class when its
// module loads, while the accessor imports that module by name and reads the class from it, so
// both strings here must agree with the names used in `init` and `VT_MODULE`.
nb::object unsupported_file_extension_error_class() {
    return import_attr("vorn_tavrine.loader.exception.unsupported_file_extension_error",
                       "UnsupportedFileExtensionError");
}

}  // namespace vt::loader::exception

namespace {

void init(nb::module_ &m) {
    nb::handle exception_type(PyExc_Exception);
    vt::ClassBuilder(m, "UnsupportedFileExtensionError")
        .base(exception_type)
        .doc("Raised when a loader does not read the file extension of its source.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle ext, nb::handle loader_name) {
                nb::str message = vt::str(
                    vt::cat("File extension ", vt::quoted(ext), " is not supported for ", vt::quoted(loader_name)));
                nb::setattr(self, "message", message);
                // The base class receives the finished message as its one argument; otherwise
                // `str(error)` would show the two constructor values as a tuple.
                nb::handle(PyExc_Exception).attr("__init__")(self, message);
            },
            nb::sig("def __init__(self, ext: str, loader_name: str) -> None"), nb::arg("ext"), nb::arg("loader_name"),
            "Sets `message` to \"File extension 'ext' is not supported for 'loader_name'\" (both values quoted).")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.exception.unsupported_file_extension_error", init);
