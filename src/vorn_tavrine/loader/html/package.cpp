// `vorn_tavrine.loader.html`: the HTML loaders.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    // The nested loader comes here through its own package, which takes it from
    // html_nested_loader. The last list repeats the three class names of the pairs, so a renamed
    // loader has to change in both.
    vt::init_package(m,
                     "HTML loaders: HTMLBaseLoader (the shared load), HTMLFlatLoader (flat elements) and "
                     "HTMLNestedLoader (a nested tag tree).",
                     {{"vorn_tavrine.loader.html.flat", {"HTMLFlatLoader"}},
                      {"vorn_tavrine.loader.html.html_base_loader", {"HTMLBaseLoader"}},
                      {"vorn_tavrine.loader.html.nested", {"HTMLNestedLoader"}}},
                     {"HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.html", init);
