// `vorn_tavrine.chunker.structured_element`: the structured-element chunker.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker::structured_element {
namespace {

// The table pairs the module that defines the chunker class with the names taken from it, so
// renaming the module or the class means changing this entry too.
void init(nb::module_ &m) {
    init_package(
        m, "The structured-element chunker.",
        {{"vorn_tavrine.chunker.structured_element.structured_element_chunker", {"StructuredElementChunker"}}});
}

}  // namespace
}  // namespace vt::chunker::structured_element

VT_PACKAGE("vorn_tavrine.chunker.structured_element", vt::chunker::structured_element::init);
