// `vorn_tavrine.loader.txt`: the plain-text loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::txt {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Plain-text loader.", {{"vorn_tavrine.loader.txt.txt_loader", {"TXTLoader"}}});
}

}  // namespace
}  // namespace vt::loader::txt

VT_PACKAGE("vorn_tavrine.loader.txt", vt::loader::txt::init);
