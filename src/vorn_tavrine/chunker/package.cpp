// `vorn_tavrine.chunker`: the chunker contract.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Chunkers: the contract that every chunker implements.",
                     {{"vorn_tavrine.chunker.base_chunker", {"BaseChunker"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker", init);
