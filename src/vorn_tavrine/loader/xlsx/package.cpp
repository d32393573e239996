// `vorn_tavrine.loader.xlsx`: the XLSX loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "XLSX loader.";
    vt::import("vorn_tavrine.loader.xlsx.openpyxl_loader");
    vt::bind_names(m, "vorn_tavrine.loader.xlsx.openpyxl_loader", {"OpenpyxlLoader"});
    vt::set_all(m, {"OpenpyxlLoader"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.xlsx", init);
