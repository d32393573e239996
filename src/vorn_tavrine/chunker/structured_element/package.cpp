// `vorn_tavrine.chunker.structured_element`: the structured-element chunker.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "The structured-element chunker.";
    vt::bind_names(m, "vorn_tavrine.chunker.structured_element.structured_element_chunker",
                 {"StructuredElementChunker"});
    vt::set_all(m, {"StructuredElementChunker"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.chunker.structured_element", init);
