// `vorn_tavrine.model`: the element records and the component-kind enumerations.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "Element model: elements, their metadata and the component-kind enumerations.";
    for (const char *name : {"chunker_type", "converter_type", "downloader_type", "element", "element_metadata",
                             "loader_type", "parser_type"})
        vt::import(vt::cat("vorn_tavrine.model.", name).c_str());
    vt::bind_names(m, "vorn_tavrine.model.chunker_type", {"ChunkerType"});
    vt::bind_names(m, "vorn_tavrine.model.converter_type", {"ConverterType"});
    vt::bind_names(m, "vorn_tavrine.model.downloader_type", {"DownloaderType"});
    vt::bind_names(m, "vorn_tavrine.model.element", {"Element"});
    vt::bind_names(m, "vorn_tavrine.model.element_metadata", {"ElementMetadata"});
    vt::bind_names(m, "vorn_tavrine.model.loader_type", {"LoaderType"});
    vt::bind_names(m, "vorn_tavrine.model.parser_type", {"ParserType"});
    vt::set_all(m, {"ChunkerType", "ConverterType", "DownloaderType", "Element", "ElementMetadata", "LoaderType",
                    "ParserType"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.model", init);
