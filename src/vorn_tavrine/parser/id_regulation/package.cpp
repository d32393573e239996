// `vorn_tavrine.parser.id_regulation`: the Indonesian-regulation parser
// package. It re-exports the structure vocabulary its callers compare
// against; the parser's models and metadata extractor are imported from
// their own modules.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Indonesian-regulation parsing: structure vocabulary, document models and metadata extraction.",
                     {{"vorn_tavrine.utils.id_regulation_constants", {"RegulationStructure"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.id_regulation", init);
