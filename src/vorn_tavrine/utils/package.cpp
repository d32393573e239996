// `vorn_tavrine.utils`: shared helpers. The package exports nothing; callers
// import each helper from its own module.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::utils {
namespace {

void init(nb::module_ &m) {
    m.doc() =
        "Shared helpers: the HTML vocabulary (`html_constants`), file helpers (`file_utils`) and image "
        "bytes preparation (`image_utils`). Import each helper from its own module.";
}

}  // namespace
}  // namespace vt::utils

VT_PACKAGE("vorn_tavrine.utils", vt::utils::init);
