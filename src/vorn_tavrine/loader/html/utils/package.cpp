// `vorn_tavrine.loader.html.utils`: the HTML loading utilities. Each utility
// is imported from its own module; the package exports nothing.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() =
        "HTML loading utilities: page-head and downloaded-file functions (html_utils), removed "
        "components (removed_components), text helpers (string_utils) and the two table builders "
        "(flat_table_utils, table_utils).";
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.html.utils", init);
