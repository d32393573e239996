// `vorn_tavrine.model`: the element records and the component-kind enumerations.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::model {
namespace {

// Hands `init_package` the docstring and a table that pairs each submodule with the names it
// offers. A submodule path here has to equal the string given to VT_MODULE where that submodule is
// defined, so the two change together.
void init(nb::module_ &m) {
    init_package(m, "Element model: elements, their metadata and the component-kind enumerations.",
                 {{"vorn_tavrine.model.chunker_type", {"ChunkerType"}},
                  {"vorn_tavrine.model.converter_type", {"ConverterType"}},
                  {"vorn_tavrine.model.downloader_type", {"DownloaderType"}},
                  {"vorn_tavrine.model.element", {"Element"}},
                  {"vorn_tavrine.model.element_metadata", {"ElementMetadata"}},
                  {"vorn_tavrine.model.loader_type", {"LoaderType"}},
                  {"vorn_tavrine.model.parser_type", {"ParserType"}}});
}

}  // namespace
}  // namespace vt::model

VT_PACKAGE("vorn_tavrine.model", vt::model::init);
