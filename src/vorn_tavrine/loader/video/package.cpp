// `vorn_tavrine.loader.video`: the video loaders. Their media functions live
// in `video_loader_utils`, which the loader modules import.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::video {
namespace {

void init(nb::module_ &m) {
    init_package(m, "Video loaders.",
                 {{"vorn_tavrine.loader.video.multi_model_video_caption_loader", {"MultiModelVideoCaptionLoader"}},
                  {"vorn_tavrine.loader.video.video_caption_loader", {"VideoCaptionLoader"}},
                  {"vorn_tavrine.loader.video.video_transcript_loader", {"VideoTranscriptLoader"}}},
                 // Exported in this order, whatever the import order.
                 {"MultiModelVideoCaptionLoader", "VideoTranscriptLoader", "VideoCaptionLoader"});
}

}  // namespace
}  // namespace vt::loader::video

VT_PACKAGE("vorn_tavrine.loader.video", vt::loader::video::init);
