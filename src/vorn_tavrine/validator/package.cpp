// `vorn_tavrine.validator`: the input gate's validators and their pipeline.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::validator {
namespace {

// Each row pairs a module path with the class names taken from it. Both strings must match what
// that module registers, as with `PageCountValidator` and its `VT_MODULE` path, so a rename has to
// be made here too. `BaseValidator` is not in the table.
void init(nb::module_ &m) {
    init_package(m, "Validators of incoming files (size, pages, characters, media duration) and their pipeline.",
                 {{"vorn_tavrine.validator.character_count_validator", {"CharacterCountValidator"}},
                  {"vorn_tavrine.validator.file_size_validator", {"FileSizeValidator"}},
                  {"vorn_tavrine.validator.media_duration_validator", {"MediaDurationValidator"}},
                  {"vorn_tavrine.validator.page_count_validator", {"PageCountValidator"}},
                  {"vorn_tavrine.validator.pipeline_validator", {"PipelineValidator"}}});
}

}  // namespace
}  // namespace vt::validator

VT_PACKAGE("vorn_tavrine.validator", vt::validator::init);
