// `vorn_tavrine.loader.pptx`: the PPTX loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "PPTX loader.", {{"vorn_tavrine.loader.pptx.python_pptx_loader", {"PythonPPTXLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.pptx", init);
