// `vorn_tavrine.loader.pptx`: the PPTX loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "PPTX loader.";
    vt::import("vorn_tavrine.loader.pptx.python_pptx_loader");
    vt::bind_names(m, "vorn_tavrine.loader.pptx.python_pptx_loader", {"PythonPPTXLoader"});
    vt::set_all(m, {"PythonPPTXLoader"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.pptx", init);
