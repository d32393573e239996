// `vorn_tavrine.chunker.id_regulation`: the Indonesian-regulation chunker
// package; its chunk records live in `models`, its groupers in `grouper`.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Indonesian-regulation chunking: the regulation chunker.",
                     {{"vorn_tavrine.chunker.id_regulation.id_regulation_chunker", {"IDRegulationChunker"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker.id_regulation", init);
