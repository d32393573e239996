// `VideoConversionError`: the audio of a video could not be extracted. Its
// only field, `message`, is also the error's text.
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/exception/unsupported_file_extension_error.hpp"

namespace vt::loader::exception {

// Defines a Python exception class for failed audio extraction and lets C++ code fetch it. The
// accessor goes through an import, so the class is the same object that Python code catches; its
// two strings must agree with the names given in `init` and `VT_MODULE`.
nb::object video_conversion_error_class() {
    return import_attr("vorn_tavrine.loader.exception.video_conversion_error", "VideoConversionError");
}

}  // namespace vt::loader::exception

namespace {

void init(nb::module_ &m) {
    nb::handle exception_type(PyExc_Exception);
    vt::ClassBuilder(m, "VideoConversionError")
        .base(exception_type)
        .doc("Raised when the audio of a video cannot be extracted.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle video_path, nb::handle cause) {
                nb::str message = vt::str(vt::cat("Video to audio conversion failed for '", vt::plain_text(video_path),
                                                  "': ", vt::plain_text(cause)));
                nb::setattr(self, "message", message);
                // The base initializer replaces the exception's `args`, which Python first fills
                // with the path and the cause, by the message alone, so that `str(error)` shows
                // just that.
                nb::handle(PyExc_Exception).attr("__init__")(self, message);
            },
            nb::sig("def __init__(self, video_path: str, cause: str) -> None"), nb::arg("video_path"), nb::arg("cause"),
            "Sets `message` to \"Video to audio conversion failed for '<video_path>': <cause>\".")
        .build();
}

}  // namespace

VT_MODULE("vorn_tavrine.loader.exception.video_conversion_error", init);
