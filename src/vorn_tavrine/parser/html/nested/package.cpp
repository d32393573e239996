// `vorn_tavrine.parser.html.nested`: the parser of the nested HTML loader's node tree.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) { vt::init_package(m, "Parser of the nested HTML loader's node tree.", {}); }

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.html.nested", init);
