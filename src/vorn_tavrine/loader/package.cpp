// `vorn_tavrine.loader`: the loader contract and the loader pipeline. Every
// loader module lies below this package, so using any loader first brings in
// the pipeline and, through it, the data-store platform package.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Loaders: the loader contract and the loader pipeline with its result cache.",
                 {{"vorn_tavrine.loader.base_loader", {"BaseLoader"}},
                  {"vorn_tavrine.loader.pipeline_loader", {"PipelineLoader"}}});
}

}  // namespace
}  // namespace vt::loader

VT_PACKAGE("vorn_tavrine.loader", vt::loader::init);
