// `vorn_tavrine.loader.image`: the standalone image loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Standalone image loader.", {{"vorn_tavrine.loader.image.image_loader", {"ImageLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.image", init);
