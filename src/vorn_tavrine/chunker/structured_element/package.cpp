// `vorn_tavrine.chunker.structured_element`: the structured-element chunker.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "The structured-element chunker.",
                     {{"vorn_tavrine.chunker.structured_element.structured_element_chunker", {"StructuredElementChunker"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker.structured_element", init);
