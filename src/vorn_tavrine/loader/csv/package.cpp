// `vorn_tavrine.loader.csv`: the delimited-text loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Names the submodule that holds `PandasLoader`, so `init_package` can offer the class from this
// package.
void init(nb::module_ &m) {
    vt::init_package(m, "Delimited-text loader.", {{"vorn_tavrine.loader.csv.pandas_loader", {"PandasLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.csv", init);
