// `vorn_tavrine.loader`: the loader contract and the loader pipeline. Every
// loader module lies below this package, so using any loader first brings in
// the pipeline and, through it, the data-store platform package.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    m.doc() = "Loaders: the loader contract and the loader pipeline with its result cache.";
    vt::import("vorn_tavrine.loader.base_loader");
    vt::import("vorn_tavrine.loader.pipeline_loader");
    vt::bind_names(m, "vorn_tavrine.loader.base_loader", {"BaseLoader"});
    vt::bind_names(m, "vorn_tavrine.loader.pipeline_loader", {"PipelineLoader"});
    vt::set_all(m, {"BaseLoader", "PipelineLoader"});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader", init);
