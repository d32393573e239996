// `vorn_tavrine.loader.txt`: the plain-text loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Plain-text loader.", {{"vorn_tavrine.loader.txt.txt_loader", {"TXTLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.txt", init);
