// `vorn_tavrine.loader.txt`: the plain-text loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "Plain-text loader.";
    vt::import("vorn_tavrine.loader.txt.txt_loader");
    vt::bind_names(m, "vorn_tavrine.loader.txt.txt_loader", {"TXTLoader"});
    vt::set_all(m, {"TXTLoader"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.txt", init);
