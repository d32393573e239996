// `create_base_chunk_metadata` and `ORIGINAL_FILE_METADATA`.
#include "vorn_tavrine/chunker/utils.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::chunker {
namespace {

constexpr const char *kModule = "vorn_tavrine.chunker.utils";
const vt::ModuleHandle this_module{kModule};

nb::object create_impl(nb::handle module, nb::handle metadata) {
    nb::object result = call_kw(module.attr("ElementMetadata"), model::base_metadata_fields(metadata));
    nb::object original = nb::getattr(metadata, ORIGINAL_FILE_METADATA, nb::none());
    if (!original.is_none())
        nb::setattr(result, ORIGINAL_FILE_METADATA, module.attr("copy").attr("deepcopy")(original));
    return result;
}

}  // namespace

nb::object create_base_chunk_metadata(nb::handle metadata) { return create_impl(this_module.get(), metadata); }

}  // namespace vt::chunker

namespace {

void init(nb::module_ &m) {
    m.attr("copy") = vt::import("copy");
    m.attr("ElementMetadata") = vt::import_attr("vorn_tavrine.model.element_metadata", "ElementMetadata");
    m.attr("ORIGINAL_FILE_METADATA") = vt::chunker::ORIGINAL_FILE_METADATA;
    nb::handle module = m;
    m.def(
        "create_base_chunk_metadata",
        [module](nb::handle metadata) { return vt::chunker::create_impl(module, metadata); },
        nb::sig("def create_base_chunk_metadata(metadata: vorn_tavrine.model.element_metadata.ElementMetadata) -> "
                "vorn_tavrine.model.element_metadata.ElementMetadata"),
        nb::arg("metadata"),
        "The metadata a composed chunk starts from: the input's source, source type and load time, "
        "and a deep copy of its original file metadata when that is not None.");
}

}  // namespace

VT_MODULE("vorn_tavrine.chunker.utils", init);
