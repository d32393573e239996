// `vorn_tavrine.data_generator.image_data_generator`: the image caption generators.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the package module from a description and a table that pairs each submodule's dotted
// path with the class name taken from it; another generator class would need its own entry here.
void init(nb::module_ &m) {
    vt::init_package(m, "Image caption data generators: with a host-built converter, and with a model chosen per call.",
                     {{"vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator",
                       {"ImageCaptionDataGenerator"}},
                      {"vorn_tavrine.data_generator.image_data_generator.multi_model_image_caption_data_generator",
                       {"MultiModelImageCaptionDataGenerator"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.data_generator.image_data_generator", init);
