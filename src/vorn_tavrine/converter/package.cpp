// `vorn_tavrine.converter`: conversion of incoming files into formats the
// loaders read.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::converter {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Converters of incoming files (DOC to DOCX through a unoserver server).",
                 {{"vorn_tavrine.converter.base_converter", {"BaseConverter"}},
                  {"vorn_tavrine.converter.exceptions", {"ConversionError"}},
                  {"vorn_tavrine.converter.unoserver_doc_to_docx_converter", {"UnoserverDocToDocxConverter"}}});
}

}  // namespace
}  // namespace vt::converter

VT_PACKAGE("vorn_tavrine.converter", vt::converter::init);
