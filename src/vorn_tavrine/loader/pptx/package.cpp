// `vorn_tavrine.loader.pptx`: the PPTX loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::pptx {
namespace {

void init(nb::module_ &m) {
    init_package(m, "PPTX loader.", {{"vorn_tavrine.loader.pptx.python_pptx_loader", {"PythonPPTXLoader"}}});
}

}  // namespace
}  // namespace vt::loader::pptx

VT_PACKAGE("vorn_tavrine.loader.pptx", vt::loader::pptx::init);
