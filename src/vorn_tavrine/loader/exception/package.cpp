// `vorn_tavrine.loader.exception`: the loader errors.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "Loader errors.";
    vt::import("vorn_tavrine.loader.exception.unsupported_file_extension_error");
    vt::import("vorn_tavrine.loader.exception.video_conversion_error");
    vt::bind_names(m, "vorn_tavrine.loader.exception.unsupported_file_extension_error",
                 {"UnsupportedFileExtensionError"});
    vt::bind_names(m, "vorn_tavrine.loader.exception.video_conversion_error", {"VideoConversionError"});
    vt::set_all(m, {"UnsupportedFileExtensionError", "VideoConversionError"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.exception", init);
