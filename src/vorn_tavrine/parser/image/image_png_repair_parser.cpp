// `ImagePngRepairParser`: base64 PNG media that the imaging library cannot
// open only because of their zTXt chunks get the same PNG without them. Any
// other media, and PNGs that open as they are, keep their content.
#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/parser/base_parser.hpp"
#include "vorn_tavrine/parser/image/image_media.hpp"
#include "vorn_tavrine/utils/image_utils.hpp"

namespace vt::parser::image {
namespace {

// Base64 media text is decoded, checked for the PNG signature, passed through
// prepare_image_bytes_for_pil and encoded again if the bytes changed. parse leaves the walk over
// elements and media to rewrite_base64_images and gives it a callback that sends each content and
// its id to repair_image. Whenever there is nothing to repair, or the repair fails with
// UnidentifiedImageError, repair_image hands back the text it was given. The logger that
// init_instance puts on the instance is used for both outcomes worth reporting.
constexpr const char *kModule = "vorn_tavrine.parser.image.image_png_repair_parser";
const ModuleHandle this_module{kModule};

const Step repair_image_step{"_repair_image"};

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    return rewrite_base64_images(this_module.get(), loaded_elements, [&](nb::handle content, nb::handle media_id) {
        return repair_image_step.call(self, content, media_id);
    });
}

// Data shorter than the signature gives false, so cut-off content is handled like any other
// format.
bool starts_with_png_signature(nb::handle data) { return bytes_view(data).starts_with(utils::PNG_SIGNATURE); }

nb::object repair_image(nb::handle self, nb::handle image_base64, nb::handle media_id) {
    nb::handle mod = this_module.get();
    // A data-URL header is split off only when the content starts with
    // "data:" and holds a comma; it is put back in front of a repaired PNG.
    nb::object prefix = nb::none(), payload = nb::borrow(image_base64);
    if (is_str(image_base64) && truthy(image_base64.attr("startswith")("data:"))) {
        nb::object parts = image_base64.attr("partition")(",");
        // partition leaves the middle part empty when there is no comma, and the whole text then
        // stays the payload. "data:image/png;base64,AAAA" gives the prefix "data:image/png;base64"
        // and the payload "AAAA".
        if (truthy(nb::object(parts[1]))) {
            prefix = parts[0];
            payload = parts[2];
        }
    }
    // This stands outside the try, so a decoding error is not turned into "keep the content" here
    // but goes to the caller.
    nb::object decoded = mod.attr("base64").attr("b64decode")(payload);
    if (!starts_with_png_signature(decoded)) return nb::borrow(image_base64);
    nb::object repaired;
    try {
        repaired = mod.attr("prepare_image_bytes_for_pil")(decoded);
    } catch (nb::python_error &e) {
        // Only this error means that the image cannot be identified even after preparation; any
        // other one is passed on.
        if (!e.matches(mod.attr("UnidentifiedImageError"))) throw;
        log::warning(self.attr("logger"), cat("Failed to repair PNG with id ", plain_text(media_id)));
        return nb::borrow(image_base64);
    }
    // Equal bytes mean that no repair was needed. Returning the given text keeps it character for
    // character, whereas encoding again could change details such as line breaks in the base64.
    if (equal(repaired, decoded)) return nb::borrow(image_base64);
    log::info(self.attr("logger"), cat("Repaired PNG with id ", plain_text(media_id)));
    nb::object encoded = mod.attr("base64").attr("b64encode")(repaired).attr("decode")("ascii");
    if (prefix.is_none()) return encoded;
    // partition took the comma out of both parts, so it is written again between them.
    return vt::str(cat(to_utf8(prefix), ",", to_utf8(encoded)));
}

// repair_image reads this attribute only when it has something to log, so a subclass that skips
// this constructor would fail at that point and not earlier.
void init_instance(nb::handle self) { nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self)); }

// repair_image looks up base64, prepare_image_bytes_for_pil and UnidentifiedImageError on the
// module at each call, so they must be bound under these names.
void init(nb::module_ &m) {
    m.attr("base64") = import("base64");
    log::bind_logger_manager(m);
    bind_names(m, "vorn_core.schema.multimodal", {"MediaContentType", "MediaType"});
    bind_names(m, "vorn_tavrine.model.element", {"Element"});
    bind_names(m, "vorn_tavrine.utils.image_utils", {"PNG_SIGNATURE", "prepare_image_bytes_for_pil"});
    m.attr("UnidentifiedImageError") = import_attr("PIL", "UnidentifiedImageError");
    nb::object base = base_parser_class();
    m.attr("BaseParser") = base;

    nb::object cls =
        ClassBuilder(m, "ImagePngRepairParser")
            .base(base)
            .doc(
                "Repairs base64 PNG image media that the imaging library cannot open because of their zTXt "
                "chunks.")
            .def("__init__", &init_instance, nb::sig("def __init__(self) -> None"), "Creates the logger.")
            .def("parse", &parse,
                 nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) "
                         "-> list[dict[str, typing.Any]]"),
                 nb::arg("loaded_elements").none(), nb::arg("kwargs"),
                 "Returns new element mappings whose base64 PNG images open with the imaging library where "
                 "removing their zTXt chunks makes them open; every element leaves with a \"media\" list.\n\n"
                 "No options are read.")
            .def("_repair_image", &repair_image,
                 nb::sig("def _repair_image(self, image_base64: str, media_id: str) -> str"),
                 nb::arg("image_base64").none(), nb::arg("media_id").none(),
                 "The content to store: the given text, or the base64 of the PNG without its zTXt chunks (with "
                 "the data-URL header put back).")
            .build();
    repair_image_step.remember(cls);
}

}  // namespace
}  // namespace vt::parser::image

VT_MODULE(vt::parser::image::kModule, vt::parser::image::init);
