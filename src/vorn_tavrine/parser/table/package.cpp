// `vorn_tavrine.parser.table`: the table caption post-parser.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the table package from its docstring and the one submodule and class name that it
// offers.
void init(nb::module_ &m) {
    vt::init_package(m, "Post-parser that gives tables the text above and below them as captions.",
                     {{"vorn_tavrine.parser.table.table_caption_parser", {"TableCaptionParser"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.table", init);
