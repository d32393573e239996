// `vorn_tavrine.parser.id_regulation`: the Indonesian-regulation parser
// package. It re-exports the structure vocabulary its callers compare
// against; the parser's models and metadata extractor are imported from
// their own modules. The package docstring says where the structure tagger
// and its walks live.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(
        m,
        "Indonesian-regulation parsing: structure vocabulary, document models and metadata extraction.\n\n"
        "The structure tagger is the parser ``RODevizizozaVizezo`` of\n"
        "``vorn_tavrine.parser.id_regulation.id_regulation_parser``; the walks it runs, one per document\n"
        "family, are in ``document_tagger``, the classification of one element in ``element_classifier``,\n"
        "the walk state in ``states`` and the shared helpers in ``parser_utils`` (modules of this package).",
        {{"vorn_tavrine.utils.id_regulation_constants", {"RegulationStructure"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.id_regulation", init);
