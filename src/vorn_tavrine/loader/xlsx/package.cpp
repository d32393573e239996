// `vorn_tavrine.loader.xlsx`: the XLSX loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::xlsx {
namespace {

void init(nb::module_ &m) {
    init_package(m, "XLSX loader.", {{"vorn_tavrine.loader.xlsx.openpyxl_loader", {"OpenpyxlLoader"}}});
}

}  // namespace
}  // namespace vt::loader::xlsx

VT_PACKAGE("vorn_tavrine.loader.xlsx", vt::loader::xlsx::init);
