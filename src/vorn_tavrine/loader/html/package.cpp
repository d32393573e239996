// `vorn_tavrine.loader.html`: the HTML loaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) { vt::init_package(m, "HTML loaders.", {}); }

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.html", init);
