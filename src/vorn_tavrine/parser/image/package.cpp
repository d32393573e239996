// `vorn_tavrine.parser.image`: the post-parsers of image media.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace {

// Sets up the package from its docstring and a table that pairs each image parser submodule with
// the class it offers; a further image parser needs its own row here.
void init(nb::module_ &m) {
    vt::init_package(m, "Post-parsers of image media: MIME normalisation, plain and small image filtering, PNG repair.",
                     {{"vorn_tavrine.parser.image.image_mime_normalization_parser", {"ImageMIMENormalizationParser"}},
                      {"vorn_tavrine.parser.image.image_plain_small_filter_parser", {"ImagePlainSmallFilterParser"}},
                      {"vorn_tavrine.parser.image.image_png_repair_parser", {"ImagePngRepairParser"}}});
}

}  // namespace

VT_PACKAGE("vorn_tavrine.parser.image", init);
