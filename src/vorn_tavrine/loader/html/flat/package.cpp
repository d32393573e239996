// `vorn_tavrine.loader.html.flat`: the flat HTML loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Pairs a module path with the names the package takes from it, here only `HTMLFlatLoader`.
void init(nb::module_ &m) {
    vt::init_package(m, "The flat HTML loader: a web page as a flat list of elements.",
                     {{"vorn_tavrine.loader.html.flat.html_flat_loader", {"HTMLFlatLoader"}}});
}

}  // namespace

// Registers `init` under the package's full dotted name.
VT_PACKAGE("vorn_tavrine.loader.html.flat", init);
