// `ImageLoader`: one standalone image file into image elements that carry the
// picture as base64 media. A single-frame image keeps the file's own bytes
// (after the PNG zTXt repair of `prepare_image_bytes_for_pil`); each frame of
// a multi-frame image (animation, multi-page TIFF) is re-encoded on its own
// in the image's format. Whether a file is an image is sniffed from its
// content with libmagic; the file extension plays no part.
//
// Size guards: opening the prepared bytes goes through the imaging library's
// decompression-bomb check (`PIL.Image.MAX_IMAGE_PIXELS`), which raises
// `DecompressionBombError` to the caller. Each frame of a multi-frame image
// is checked the same way after seeking to it (frames of one file may differ
// in size), and the frames together may hold at most `MAX_TOTAL_FRAME_PIXELS`
// pixels: a small file of many large frames would otherwise take minutes and
// gigabytes to re-encode.
#include <string>

#include "core/close_after.hpp"
#include "core/function.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"
#include "vorn_tavrine/utils/image_utils.hpp"

namespace vt::loader::image {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.image.image_loader";
const ModuleHandle this_module{kModule};

// Pixels of all frames of one multi-frame image together (about twelve times
// the imaging library's warning limit for a single image).
constexpr long long kDefaultMaxTotalFramePixels = 1LL << 30;

namespace names {
const Name logger{"logger"}, media{"media"}, media_id{"media_id"}, n_frames{"n_frames"}, format{"format"}, size{"size"},
    error_only{"error_only"};
const Name error{"error"}, model_dump{"model_dump"}, decode{"decode"}, seek{"seek"},
    DecompressionBombError{"DecompressionBombError"}, save{"save"}, getvalue{"getvalue"}, close{"close"},
    startswith{"startswith"}, read{"read"}, exists{"exists"};
const Name IMAGE{"IMAGE"}, BASE64{"BASE64"}, b64encode{"b64encode"}, BytesIO{"BytesIO"}, path{"path"}, open{"open"};
}  // namespace names

const Step load_multipage_step{"_load_multipage_image"};
const Step load_single_page_step{"_load_single_page_image"};
const Step is_image_file_step{"is_image_file"};

void log_error(nb::handle logger, const std::string &message) { logger.attr(names::error)(str(message)); }

// One image element: the media record of `content` (base64 text), the
// element text naming its id.
nb::object image_element(nb::handle content, nb::handle element_metadata) {
    nb::object media = this_module.attr("Media")(
        nb::arg("media_type") = this_module.attr("MediaType").attr(names::IMAGE), nb::arg("media_content") = content,
        nb::arg("media_content_type") = this_module.attr("MediaContentType").attr(names::BASE64));
    nb::object media_id = media.attr(names::media_id);
    nb::list entries;
    entries.append(media.attr(names::model_dump)());
    nb::dict fields = model::base_metadata_fields(element_metadata);
    fields[names::media.c_str()] = entries;
    nb::object metadata = model::make_metadata(this_module.attr("ElementMetadata"), fields);
    return model::build_element(this_module.attr("Element"), str(cat("[", plain_text(media_id), "]")),
                                nb::str(model::structure::IMAGE), metadata);
}

nb::object base64_text(nb::handle data) {
    return this_module.attr("base64").attr(names::b64encode)(data).attr(names::decode)("utf-8");
}

nb::list load_single_page_image(nb::handle, nb::handle image_bytes, nb::handle element_metadata) {
    nb::list out;
    out.append(image_element(base64_text(image_bytes), element_metadata));
    return out;
}

// `MAX_TOTAL_FRAME_PIXELS` as a number, or -1 when it is None (no limit).
long long total_frame_pixel_limit() {
    nb::object setting = this_module.attr("MAX_TOTAL_FRAME_PIXELS");
    if (setting.is_none()) return -1;
    const long long limit = as_long_long(setting);
    return limit;
}

// Width times height of the current frame (a dimension below 1 counts as 1,
// as the imaging library counts it).
long long frame_pixels(nb::handle img) {
    nb::object size = img.attr(names::size);
    long long w = as_long_long(item(size, 0));
    long long h = as_long_long(item(size, 1));
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (h > (1LL << 62) / w) return 1LL << 62;
    return w * h;
}

nb::list load_multipage_image(nb::handle, nb::handle img, nb::handle element_metadata) {
    nb::object pil = this_module.attr("Image");
    nb::object frame_count = img.attr(names::n_frames);
    const Py_ssize_t count = as_long_long(import_attr("operator", "index")(frame_count));
    nb::object format = img.attr(names::format);
    if (!truthy(format)) format = nb::str("PNG");
    const long long limit = total_frame_pixel_limit();
    long long total = 0;
    nb::list out;
    for (Py_ssize_t index = 0; index < count; ++index) {
        img.attr(names::seek)(index);
        // The library checks the image size when the file is opened; a later
        // frame may be larger than the first.
        nb::object bomb_check = attr_if_present(pil, "_decompression_bomb_check");
        if (bomb_check.is_valid()) bomb_check(img.attr(names::size), nb::arg("error_only") = true);
        const long long pixels = frame_pixels(img);
        total = pixels > (1LL << 62) - total ? (1LL << 62) : total + pixels;
        if (limit >= 0 && total > limit)
            raise(pil.attr(names::DecompressionBombError),
                  cat("The frames of this image hold more than ", std::to_string(limit),
                      " pixels together (image_loader.MAX_TOTAL_FRAME_PIXELS), could be decompression bomb DOS "
                      "attack."));
        nb::object buffer = this_module.attr("io").attr(names::BytesIO)();
        nb::object content = close_after(buffer, [&] {
            img.attr(names::save)(buffer, nb::arg("format") = format);
            return base64_text(buffer.attr(names::getvalue)());
        });
        out.append(image_element(content, element_metadata));
    }
    return out;
}

bool is_image_file(nb::handle self, nb::handle source) {
    nb::object logger = self.attr(names::logger);
    try {
        nb::object mime = sniff_mime_type(this_module.attr("magic"), source);
        log::info(logger, cat("MIME type of ", plain_text(source), ": ", plain_text(mime)));
        return truthy(mime.attr(names::startswith)("image/"));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log_error(logger, cat("Error checking if file is a valid image file: ", plain_text(e.value())));
        return false;
    }
}

nb::object read_file(nb::handle source) {
    nb::object file = this_module.attr("open")(source, "rb");
    return close_after(file, [&] { return file.attr(names::read)(); });
}

bool is_multi_frame(nb::handle img) {
    nb::object count = attr_if_present(img, names::n_frames.ptr());
    return count.is_valid() && compare(count, nb::int_(1), Py_GT);
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object logger = self.attr(names::logger);
    if (!truthy(this_module.attr("os").attr(names::path).attr(names::exists)(source))) {
        const std::string message = cat("File ", plain_text(source), " does not exist.");
        log_error(logger, message);
        raise(PyExc_FileNotFoundError, message);
    }
    if (!truthy(is_image_file_step.call(self, source))) {
        log_error(logger, cat("File ", plain_text(source), " is not a valid image file."));
        raise(PyExc_ValueError, "File is not a valid image file.");
    }
    log::info(logger, cat("Loading image file: ", plain_text(source)));
    nb::object base = this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs),
                                                                       this_module.attr("IMAGE_TYPE"));
    nb::object prepared = this_module.attr("prepare_image_bytes_for_pil")(read_file(source));
    nb::object img = this_module.attr("Image").attr(names::open)(this_module.attr("io").attr(names::BytesIO)(prepared));
    nb::object elements;
    try {
        if (is_multi_frame(img)) {
            log::info(logger, "Image is a multi-page image.");
            elements = load_multipage_step.call(self, img, base);
        } else {
            log::info(logger, "Image is a single-page image.");
            elements = load_single_page_step.call(self, prepared, base);
        }
    } catch (...) {
        try {
            img.attr(names::close)();
        } catch (nb::python_error &) {}
        throw;
    }
    img.attr(names::close)();
    log::info(logger, cat("Successfully loaded image with total ", std::to_string(length(elements)), " elements."));
    return model::to_list_dict(elements);
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    m.attr("io") = import("io");
    m.attr("os") = import("os");
    m.attr("base64") = import("base64");
    m.attr("open") = import_attr("builtins", "open");
    m.attr("Image") = import("PIL.Image");
    m.attr("magic") = import("magic");
    bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaContentType", "MediaType"});
    log::bind_logger_manager(m);
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata"});
    bind_names(m, "vorn_tavrine.utils.image_utils", {"prepare_image_bytes_for_pil"});
    m.attr("IMAGE") = model::structure::IMAGE;
    m.attr("IMAGE_TYPE") = model::source_type::IMAGE;
    m.attr("MAX_TOTAL_FRAME_PIXELS") = nb::int_(kDefaultMaxTotalFramePixels);

    nb::object cls =
        ClassBuilder(m, "ImageLoader")
            .base(base)
            .doc(
                "Loads a standalone image file into image elements with the picture embedded as base64 media: one "
                "element for a single-frame image, one per frame for a multi-frame image.")
            .def(
                "__init__",
                [](nb::handle self) {
                    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
                },
                nb::sig("def __init__(self) -> None"), "Sets the logger, named after the concrete class.")
            .method("load",
                    load_method(
                        &load,
                        "Loads the image file into one image element per frame.\n\n"
                        "Raises FileNotFoundError when nothing exists at the path, ValueError when the file's sniffed "
                        "type is not an image, and the imaging library's own error (identification, truncation, "
                        "DecompressionBombError) when it cannot read the image.\n\n"
                        "Options (keyword arguments): ``original_source`` (default None): the source recorded in the "
                        "metadata, when given and not empty."))
            .def("_load_multipage_image", &load_multipage_image,
                 nb::sig("def _load_multipage_image(self, img: Image.Image, element_metadata: ElementMetadata) "
                         "-> list[Element]"),
                 nb::arg("img").none(), nb::arg("element_metadata").none(),
                 "One image element per frame, each frame re-encoded in the image's own format (PNG when it "
                 "has none).")
            .def("_load_single_page_image", &load_single_page_image,
                 nb::sig("def _load_single_page_image(self, image_bytes: bytes, element_metadata: ElementMetadata) "
                         "-> list[Element]"),
                 nb::arg("image_bytes").none(), nb::arg("element_metadata").none(),
                 "One image element holding the given bytes as they are.")
            .def("is_image_file", &is_image_file, nb::sig("def is_image_file(self, source: str) -> bool"),
                 nb::arg("source").none(),
                 "Whether the MIME type libmagic sniffs from the file's content begins with \"image/\"; False "
                 "when sniffing fails.")
            .build();
    for (const Step *s : {&load_multipage_step, &load_single_page_step, &is_image_file_step}) s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::image

VT_MODULE(vt::loader::image::kModule, vt::loader::image::init);
