// `vorn_tavrine.loader.exception`: the loader errors.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::exception {
namespace {

// Sets the package's docstring and maps each error submodule to the class name it provides; a
// further error class needs an entry of its own here.
void init(nb::module_ &m) {
    init_package(m, "Loader errors.",
                 {{"vorn_tavrine.loader.exception.unsupported_file_extension_error", {"UnsupportedFileExtensionError"}},
                  {"vorn_tavrine.loader.exception.video_conversion_error", {"VideoConversionError"}}});
}

}  // namespace
}  // namespace vt::loader::exception

VT_PACKAGE("vorn_tavrine.loader.exception", vt::loader::exception::init);
