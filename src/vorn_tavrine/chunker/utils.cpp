// `create_base_chunk_metadata` and `ORIGINAL_FILE_METADATA`.
#include "vorn_tavrine/chunker/utils.hpp"

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker {
namespace {

constexpr const char *kModule = "vorn_tavrine.chunker.utils";

nb::object create_impl(nb::handle module, nb::handle metadata) {
    nb::dict kw;
    kw["source"] = metadata.attr("source");
    kw["source_type"] = metadata.attr("source_type");
    kw["loaded_datetime"] = metadata.attr("loaded_datetime");
    nb::object empty = nb::steal(PyTuple_New(0));
    nb::object cls = module.attr("ElementMetadata");
    PyObject *created = PyObject_Call(cls.ptr(), empty.ptr(), kw.ptr());
    if (!created) throw nb::python_error();
    nb::object result = nb::steal(created);
    nb::object original = nb::getattr(metadata, ORIGINAL_FILE_METADATA, nb::none());
    if (!original.is_none())
        nb::setattr(result, ORIGINAL_FILE_METADATA, module.attr("copy").attr("deepcopy")(original));
    return result;
}

}  // namespace

nb::object create_base_chunk_metadata(nb::handle metadata) { return create_impl(import(kModule), metadata); }

}  // namespace vt::chunker

namespace {

void init(nb::module_ &m) {
    m.attr("copy") = vt::import("copy");
    m.attr("ElementMetadata") = vt::import_attr("vorn_tavrine.model.element_metadata", "ElementMetadata");
    m.attr("ORIGINAL_FILE_METADATA") = vt::chunker::ORIGINAL_FILE_METADATA;
    nb::handle module = m;
    m.def(
        "create_base_chunk_metadata",
        [module](nb::handle metadata) { return vt::chunker::create_impl(module, metadata); }, nb::arg("metadata"),
        "The metadata a composed chunk starts from: the input's source, source type and load time, "
                "and a deep copy of its original file metadata when that is not None.");
}

}  // namespace

VT_MODULE("vorn_tavrine.chunker.utils", init);
