// `vorn_tavrine.chunker`: the chunker contract.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker {
namespace {

// Sets up the package module through `init_package`, giving its docstring and one entry that pairs
// `BaseChunker` with its module.
void init(nb::module_ &m) {
    init_package(m, "Chunkers: the contract that every chunker implements.",
                 {{"vorn_tavrine.chunker.base_chunker", {"BaseChunker"}}});
}

}  // namespace
}  // namespace vt::chunker

VT_PACKAGE("vorn_tavrine.chunker", vt::chunker::init);
