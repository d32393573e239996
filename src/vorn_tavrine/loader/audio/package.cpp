// `vorn_tavrine.loader.audio`: the audio transcript loader.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

void init(nb::module_ &m) {
    vt::init_package(m, "Audio transcript loader.", {{"vorn_tavrine.loader.audio.audio_loader", {"AudioLoader"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.loader.audio", init);
