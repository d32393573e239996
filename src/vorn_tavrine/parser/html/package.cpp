// `vorn_tavrine.parser.html`: the two parsers of elements loaded from web pages.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Parsers of elements loaded from web pages.",
                     {{"vorn_tavrine.parser.html.flat.html_flat_parser", {"HTMLFlatParser"}},
                      {"vorn_tavrine.parser.html.nested.html_nested_parser", {"HTMLNestedParser"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.html", init);
