// `ImageMIMENormalizationParser`: base64 image media whose sniffed MIME type
// the host does not accept are re-encoded as PNG or JPEG with the imaging
// library; EMF images (and content libmagic cannot name) that the library
// cannot convert are rendered to PNG by Inkscape, run as a child process in a
// temporary directory of its own, when their bytes are EMF (Inkscape would
// render anything else it can read, an SVG's links to local files included). An image that cannot be converted keeps
// its bytes, written back as plain base64.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/parser/base_parser.hpp"
#include "vorn_tavrine/parser/image/image_media.hpp"

namespace vt::parser::image {
namespace {

// Brings base64 images to a type the host accepts. `parse` passes each one to `_normalize_image`,
// which decodes it, has libmagic name the type from the bytes, and returns the text as given if
// that type is accepted. Otherwise the imaging library tries first, and Inkscape follows for the
// listed types only. Both converters report an ordinary failure by returning the bytes they were
// given, so the caller learns the outcome by comparing bytes. The methods reach one another
// through `Step` objects, which `init` must have tied to the class before a parser is used.
constexpr const char *kModule = "vorn_tavrine.parser.image.image_mime_normalization_parser";
const ModuleHandle this_module{kModule};

namespace names {
// `union_`, like `new_` below, ends in an underscore because the bare word is a C++ keyword; the
// Python name inside the braces has none.
const Name SUPPORTED_TARGET_MIME_TYPES{"SUPPORTED_TARGET_MIME_TYPES"}, split{"split"}, upper{"upper"}, union_{"union"},
    add{"add"}, logger{"logger"}, magic{"magic"}, supported_mime_types{"supported_mime_types"},
    target_format{"target_format"}, base64{"base64"}, decode{"decode"}, Image{"Image"}, open{"open"}, io{"io"},
    mode{"mode"}, new_{"new"}, size{"size"}, paste{"paste"}, save{"save"}, seek{"seek"}, read{"read"},
    tempfile{"tempfile"}, name{"name"}, os{"os"}, join{"join"}, write{"write"}, close{"close"},
    INKSCAPE_TIMEOUT_SECONDS{"INKSCAPE_TIMEOUT_SECONDS"}, subprocess{"subprocess"}, cleanup{"cleanup"};
const Name from_buffer{"from_buffer"}, b64encode{"b64encode"}, b64decode{"b64decode"}, BytesIO{"BytesIO"},
    TemporaryDirectory{"TemporaryDirectory"}, path{"path"}, DEVNULL{"DEVNULL"}, run{"run"};
}  // namespace names

// Each string has to match the name the method is given in `init`, or the step would look for a
// method the class does not have.
const Step normalize_image_step{"_normalize_image"}, decode_base64_step{"_decode_base64"},
    convert_with_pil_step{"_safely_convert_image_with_pil"},
    convert_with_inkscape_step{"_safely_convert_emf_image_to_png_with_inkscape"};

// The sniffed types that go to Inkscape when the imaging library fails.
constexpr const char *kInkscapeTypes[] = {"image/emf", "image/x-emf", "application/octet-stream"};

// The target is checked before any attribute is set, so a refused type leaves nothing on the
// instance.
void init_instance(nb::handle self, nb::handle target_mime_type, nb::handle supported_mime_types) {
    nb::handle mod = this_module.get();
    nb::object supported_targets = mod.attr(names::SUPPORTED_TARGET_MIME_TYPES);
    // The string test comes first: an unhashable value such as a list would make the set lookup
    // raise TypeError, where this way it gets the ValueError.
    if (!is_str(target_mime_type) || !contains(supported_targets, target_mime_type))
        raise(PyExc_ValueError,
              cat("target_mime_type '", plain_text(target_mime_type),
                  "' is not supported. Supported target MIME types are: ", plain_text(supported_targets)));
    nb::setattr(self, "target_mime_type", target_mime_type);
    nb::object format = target_mime_type.attr(names::split)("/", 1);
    // "image/jpeg" gives "JPEG" and "image/png" gives "PNG", the format names the imaging
    // library's `save` takes. `_normalize_image` compares against this upper-case form.
    nb::setattr(self, "target_format", nb::object(format[1]).attr(names::upper)());
    // `union` returns a new set, so adding the target below does not alter the set the caller
    // passed in.
    nb::object supported = builtin("set")();
    if (!supported_mime_types.is_none()) supported = supported.attr(names::union_)(supported_mime_types);
    // An image already of the target type must count as accepted, or it would be encoded again for
    // nothing.
    supported.attr(names::add)(target_mime_type);
    nb::setattr(self, "supported_mime_types", supported);
    nb::setattr(self, "logger", log::logger_for_instance(mod, self));
}

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    // The shared walk gets this module because it reads `Element` and the two media enumerations
    // from it.
    return rewrite_base64_images(this_module.get(), loaded_elements, [&](nb::handle content, nb::handle media_id) {
        return normalize_image_step.call(self, content, media_id);
    });
}

// The type comes from the decoded bytes, not from a data-URL prefix, so a wrongly labelled image
// is judged by its content. Errors from decoding or from libmagic are not caught here and reach
// the caller of `parse`.
nb::object normalize_image(nb::handle self, nb::handle image_base64, nb::handle media_id) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    nb::object image_data = decode_base64_step.call(self, image_base64);
    nb::object mime_type = mod.attr(names::magic).attr(names::from_buffer)(image_data, nb::arg("mime") = true);
    log::debug(logger, cat("Image with id ", plain_text(media_id), " has mime type ", plain_text(mime_type)));
    // The text goes back exactly as it came, a data-URL prefix included. The other way out, at the
    // end, returns base64 without a prefix.
    if (contains(self.attr(names::supported_mime_types), mime_type)) return nb::borrow(image_base64);

    nb::object converted = convert_with_pil_step.call(self, image_data);
    bool inkscape_type = false;
    for (const char *type : kInkscapeTypes) inkscape_type = inkscape_type || equal(mime_type, nb::str(type));
    // Equal bytes stand for a failed conversion. Inkscape is tried only then, so an EMF the
    // imaging library can convert never starts a child process.
    if (inkscape_type && equal(converted, image_data)) {
        converted = convert_with_inkscape_step.call(self, image_data);
        // Inkscape renders to PNG, so a JPEG target takes a second pass: EMF to PNG, then PNG to
        // JPEG. After a failed rendering that pass is skipped, as the imaging library has already
        // failed on the same bytes.
        if (!equal(self.attr(names::target_format), nb::str("PNG")) && !equal(converted, image_data))
            converted = convert_with_pil_step.call(self, converted);
    }
    // Logged and not raised, so one image that cannot be converted does not stop the rest of the
    // document.
    if (equal(converted, image_data))
        log::warning(logger, cat("Failed to normalize image with id ", plain_text(media_id)));
    // `b64encode` returns bytes, while the media content is text, hence the decoding.
    return mod.attr(names::base64).attr(names::b64encode)(converted).attr(names::decode)("utf-8");
}

nb::object decode_base64(nb::handle, nb::handle image_base64) {
    nb::object payload = nb::borrow(image_base64);
    // "data:image/png;base64,AAAA" leaves "AAAA". The base64 alphabet has no comma, so plain
    // base64 text goes to the decoder whole.
    if (contains(image_base64, nb::str(","))) payload = nb::object(image_base64.attr(names::split)(",", 1)[1]);
    return this_module.attr(names::base64).attr(names::b64decode)(payload);
}

nb::object convert_with_pil(nb::handle self, nb::handle image_data) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    nb::object target_format = self.attr(names::target_format);
    try {
        log::debug(logger, cat("Trying to convert image to ", plain_text(target_format), " using PIL"));
        nb::object pil = mod.attr(names::Image);
        nb::object image = pil.attr(names::open)(mod.attr(names::io).attr(names::BytesIO)(image_data));
        // JPEG has no alpha channel, and the imaging library refuses to save RGBA in it. The
        // target is not looked at here, so transparency is flattened for PNG as well.
        if (equal(image.attr(names::mode), nb::str("RGBA"))) {
            nb::object background =
                pil.attr(names::new_)("RGB", image.attr(names::size), nb::make_tuple(255, 255, 255));
            nb::object bands = image.attr(names::split)();
            // The bands are R, G, B and A, so the last, at index 3, is the alpha. As a mask, alpha
            // 0 leaves the white background, 255 gives the image's own colour, and values between
            // mix the two.
            background.attr(names::paste)(image, nb::arg("mask") = item(bands, length(bands) - 1));
            image = background;
        }
        nb::object buffer = mod.attr(names::io).attr(names::BytesIO)();
        image.attr(names::save)(buffer, nb::arg("format") = target_format);
        // Saving leaves the position after the written data; without going back to 0 the read
        // would not return the image.
        buffer.attr(names::seek)(0);
        return buffer.attr(names::read)();
    } catch (nb::python_error &e) {
        // Errors that `is_ordinary_error` does not accept go on to the caller. The others are
        // logged, and the input is returned as the sign of failure.
        if (!is_ordinary_error(e)) throw;
        log::info(logger,
                  cat("Failed to convert image to ", plain_text(target_format), " using PIL: ", plain_text(e.value())));
        return nb::borrow(image_data);
    }
}

// Whether the bytes begin with an EMF header record: record type 1
// (EMR_HEADER), a record size of at least 88 bytes within the data, and the
// signature " EMF" at offset 40. Inkscape is given nothing else: it reads
// what it is given by its content too, and an SVG document links local files
// into its rendering.
bool is_emf(nb::handle data) {
    // A view owns nothing: `data` must stay alive while it is read, as it does for the length of
    // this call.
    const std::string_view bytes = bytes_view(data);
    // Reads four bytes as a little-endian number: 58 00 00 00 in hex gives 0x58 = 88. The cast
    // through `unsigned char` keeps a byte above 127 from turning negative. No bounds are checked,
    // so `at + 3` has to lie within the data.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    // Has to come before the reads below, which go as far as byte 43. Empty or short data ends
    // here.
    if (bytes.size() < 88) return false;
    const uint32_t size = u32(4);
    // The size field must fit the data: in 100 bytes, a record size of 88 passes, while 120 would
    // run past the end and is refused.
    return u32(0) == 1 && size >= 88 && size <= bytes.size() && bytes.substr(40, 4) == " EMF";
}

// Inkscape works on files, so the bytes go through a temporary directory. The inner handlers close
// a file or remove the directory and pass the error on; the outermost one turns an ordinary error
// into the given bytes.
nb::object convert_with_inkscape(nb::handle self, nb::handle emf_bytes) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    try {
        log::debug(logger, "Trying to convert EMF to PNG using Inkscape");
        // Raised inside the `try` so that it ends like a failed run: an info line in the log and
        // the input returned. No directory has been made yet at this point.
        if (!is_emf(emf_bytes))
            raise(PyExc_ValueError, "the content is not an EMF image (no EMF header record), so Inkscape is not run");
        nb::object directory = mod.attr(names::tempfile).attr(names::TemporaryDirectory)();
        nb::object result;
        // Starts only once the directory exists, so its handler always has one to remove.
        try {
            nb::object folder = directory.attr(names::name);
            nb::object join = mod.attr(names::os).attr(names::path).attr(names::join);
            nb::object input_path = join(folder, "input.emf");
            nb::object output_path = join(folder, "output.png");
            {
                nb::object file = builtin("open")(input_path, "wb");
                try {
                    file.attr(names::write)(emf_bytes);
                } catch (nb::python_error &) {
                    // Stands in for Python's `with`: the file is closed on the error path too,
                    // before the directory that holds it is removed.
                    file.attr(names::close)();
                    throw;
                }
                // Closing writes out what Python still buffers, so Inkscape finds the whole file.
                file.attr(names::close)();
            }
            // A list of arguments, run without a shell, so a path with spaces or special
            // characters arrives as one argument.
            nb::list command;
            command.append("inkscape");
            command.append(input_path);
            command.append("--export-type=png");
            command.append("--export-filename");
            command.append(output_path);
            nb::dict options;
            options["capture_output"] = true;
            options["text"] = true;
            // Output that does not decode gets replacement characters. Strict decoding would raise
            // and throw away a rendering that had worked.
            options["errors"] = "replace";
            // A nonzero exit status raises, which sends the run to the failure path.
            options["check"] = true;
            // When the time is up, `subprocess.run` kills the child and raises, which also counts
            // as a failed conversion. The limit is read for each run, so a value changed on the
            // module holds from the next one.
            options["timeout"] = mod.attr(names::INKSCAPE_TIMEOUT_SECONDS);
            // The child sees end of file at once instead of waiting on the host's own standard
            // input.
            options["stdin"] = mod.attr(names::subprocess).attr(names::DEVNULL);
            nb::object run = mod.attr(names::subprocess).attr(names::run);
            call(run, nb::make_tuple(command), options);
            // If Inkscape exits with status 0 but has written no output file, this raises and the
            // conversion counts as failed.
            nb::object file = builtin("open")(output_path, "rb");
            try {
                result = file.attr(names::read)();
            } catch (nb::python_error &) {
                file.attr(names::close)();
                throw;
            }
            file.attr(names::close)();
        } catch (nb::python_error &) {
            // An error from the removal is dropped, so the `throw` below passes on the one that
            // made the conversion fail.
            try {
                directory.attr(names::cleanup)();
            } catch (nb::python_error &) {}
            throw;
        }
        // The PNG is in memory by now, so its file can go. An error here is outside the inner
        // `try` and goes to the outer handler, which returns the input bytes if the error is an
        // ordinary one.
        directory.attr(names::cleanup)();
        return result;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log::info(logger, cat("Failed to convert EMF to PNG using Inkscape: ", plain_text(e.value())));
        return nb::borrow(emf_bytes);
    }
}

void init(nb::module_ &m) {
    // Bound as module attributes because the methods fetch them from the module by name when they
    // run; a replacement set there is what they use.
    m.attr("base64") = import("base64");
    m.attr("io") = import("io");
    m.attr("os") = import("os");
    m.attr("subprocess") = import("subprocess");
    m.attr("tempfile") = import("tempfile");
    m.attr("magic") = import("magic");
    m.attr("Image") = import("PIL.Image");
    log::bind_logger_manager(m);
    // No method here reads these three names; `rewrite_base64_images` looks them up on the module
    // that `parse` hands it.
    bind_names(m, "vorn_core.schema.multimodal", {"MediaContentType", "MediaType"});
    bind_names(m, "vorn_tavrine.model.element", {"Element"});
    nb::object base = base_parser_class();
    m.attr("BaseParser") = base;

    // `init_instance` checks against this set and takes the format name from the part after the
    // slash. A type added here therefore needs a subtype that, in upper case, is a format the
    // imaging library can save.
    nb::object targets = builtin("set")();
    targets.attr(names::add)("image/png");
    targets.attr(names::add)("image/jpeg");
    m.attr("SUPPORTED_TARGET_MIME_TYPES") = targets;
    // How long one Inkscape run may take before it is stopped, in seconds.
    m.attr("INKSCAPE_TIMEOUT_SECONDS") = 60;

    nb::object cls =
        ClassBuilder(m, "ImageMIMENormalizationParser")
            .base(base)
            .doc("Rewrites base64 image media of types the host does not accept as PNG or JPEG.")
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, target_mime_type: str = 'image/png', "
                         "supported_mime_types: set[str] | None = None) -> None"),
                 nb::arg("target_mime_type").none() = "image/png", nb::arg("supported_mime_types").none() = nb::none(),
                 "Sets the target type (\"image/png\" or \"image/jpeg\", else ValueError) and the accepted types, "
                 "which always include the target.")
            .def("parse", &parse,
                 nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) "
                         "-> list[dict[str, typing.Any]]"),
                 nb::arg("loaded_elements").none(), nb::arg("kwargs"),
                 "Returns new element mappings whose base64 images of unaccepted types are converted to the target "
                 "type; every element leaves with a \"media\" list.\n\nNo options are read.")
            .def("_normalize_image", &normalize_image,
                 nb::sig("def _normalize_image(self, image_base64: str, media_id: str) -> str"),
                 nb::arg("image_base64").none(), nb::arg("media_id").none(),
                 "The new content of one image: the given text when its type is accepted, else plain base64 of the "
                 "converted (or, failing that, the unchanged) bytes.")
            .def("_decode_base64", &decode_base64, nb::sig("def _decode_base64(self, image_base64: str) -> bytes"),
                 nb::arg("image_base64").none(), "The bytes of base64 text, anything up to its first comma dropped.")
            .def("_safely_convert_image_with_pil", &convert_with_pil,
                 nb::sig("def _safely_convert_image_with_pil(self, image_data: bytes) -> bytes"),
                 nb::arg("image_data").none(),
                 "The image re-encoded in the target format (RGBA flattened onto white), or the given bytes when "
                 "that fails.")
            .def("_safely_convert_emf_image_to_png_with_inkscape", &convert_with_inkscape,
                 nb::sig("def _safely_convert_emf_image_to_png_with_inkscape(self, emf_bytes: bytes) -> bytes"),
                 nb::arg("emf_bytes").none(),
                 "Inkscape's PNG rendering of EMF bytes, or the given bytes when they are not EMF or Inkscape is "
                 "missing, fails or takes longer than INKSCAPE_TIMEOUT_SECONDS.")
            .build();
    // Runs after `build`, when the class and its methods exist. A step added at the top of the
    // file has to be listed here as well.
    for (const Step *step :
         {&normalize_image_step, &decode_base64_step, &convert_with_pil_step, &convert_with_inkscape_step})
        step->remember(cls);
}

}  // namespace
}  // namespace vt::parser::image

VT_MODULE(vt::parser::image::kModule, vt::parser::image::init);
