// `ConversionError`: a conversion failed or gave no output. Its `message` is
// also the error's text.
#include "core/message_error.hpp"
#include "core/registry.hpp"

namespace vt::converter {
namespace {

void init(nb::module_ &m) {
    build_message_error(m, "ConversionError", "Raised when a conversion fails or its output is missing.");
}

}  // namespace
}  // namespace vt::converter

VT_MODULE("vorn_tavrine.converter.exceptions", vt::converter::init);
