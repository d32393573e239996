// `vorn_tavrine.parser`: the parser contract and the parser pipeline. The
// document parsers and the other parser packages load only when imported.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::parser {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Parser contract and parser pipeline.",
                 {{"vorn_tavrine.parser.base_parser", {"BaseParser"}},
                  {"vorn_tavrine.parser.pipeline_parser", {"PipelineParser"}}});
}

}  // namespace
}  // namespace vt::parser

VT_PACKAGE("vorn_tavrine.parser", vt::parser::init);
