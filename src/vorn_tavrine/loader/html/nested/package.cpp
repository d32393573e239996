// `vorn_tavrine.loader.html.nested`: the nested HTML loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// The package takes the loader class from the module that defines it, so that pair must follow
// when either name changes.
void init(nb::module_ &m) {
    vt::init_package(m, "The nested HTML loader: a web page as a nested tag tree.",
                     {{"vorn_tavrine.loader.html.nested.html_nested_loader", {"HTMLNestedLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.html.nested", init);
