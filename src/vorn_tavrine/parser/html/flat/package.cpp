// `vorn_tavrine.parser.html.flat`: the parser of the flat HTML loader's elements.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) { vt::init_package(m, "Parser of the flat HTML loader's elements.", {}); }

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.html.flat", init);
