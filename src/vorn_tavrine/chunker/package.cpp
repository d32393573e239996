// `vorn_tavrine.chunker`: the chunker contract.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "Chunkers: the contract that every chunker implements.";
    vt::bind_names(m, "vorn_tavrine.chunker.base_chunker", {"BaseChunker"});
    vt::set_all(m, {"BaseChunker"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker", init);
