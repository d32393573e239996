// `vorn_tavrine.loader.xlsx`: the XLSX loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "XLSX loader.", {{"vorn_tavrine.loader.xlsx.openpyxl_loader", {"OpenpyxlLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.xlsx", init);
