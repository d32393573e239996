// `vorn_tavrine.loader.html.exception`: the HTML load error.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the package and names the one class it offers together with the module that defines it.
void init(nb::module_ &m) {
    vt::init_package(m, "The HTML load error.",
                     {{"vorn_tavrine.loader.html.exception.html_load_exception", {"HtmlLoadException"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.html.exception", init);
