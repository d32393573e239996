// `ImagePlainSmallFilterParser`: drops image elements whose image is plain
// (the grey values of its first media item hardly vary) or whose layout
// coordinates are smaller than the minimum size. Every other element, and
// every image whose analysis fails, passes through in order.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/parser/base_parser.hpp"

namespace vt::parser::image {
namespace {

// Element dictionaries become Element objects, each image among them is put through two tests, and
// the survivors are turned back into dictionaries. parse asks should_keep about each image;
// should_keep runs the pixel test on the first media item and then the size test on the
// coordinates, and either one can reject the image. These inner methods are reached through Step
// objects that init ties to the built class, so init has to run before parse. The limits live as
// attributes on the Python instance, while imported modules and classes are looked up on this
// module at call time.
constexpr const char *kModule = "vorn_tavrine.parser.image.image_plain_small_filter_parser";
const ModuleHandle this_module{kModule};

namespace names {
const Name metadata{"metadata"}, structure{"structure"}, media{"media"}, media_content{"media_content"},
    coordinates{"coordinates"}, min_width{"min_width"}, min_height{"min_height"},
    contrast_threshold{"contrast_threshold"};
const Name Element{"Element"}, from_list_dict{"from_list_dict"}, IMAGE{"IMAGE"}, to_list_dict{"to_list_dict"},
    asyncio{"asyncio"}, get_image_binary{"get_image_binary"}, run_until_complete{"run_until_complete"}, close{"close"},
    Image{"Image"}, io{"io"}, convert{"convert"}, np{"np"}, asarray{"asarray"}, std{"std"}, float64{"float64"};
const Name new_event_loop{"new_event_loop"}, open{"open"}, BytesIO{"BytesIO"};
}  // namespace names

// The strings are the names under which init registers the methods with ClassBuilder, so renaming
// a method means changing both places.
const Step should_keep_step{"_should_keep_image_element"}, dimensions_step{"_calculate_image_dimensions"},
    meaningful_content_step{"_has_meaningful_content"};

nb::object logger() { return this_module.attr("logger"); }

// The limits are stored as given, without a type or range check, so the comparisons in should_keep
// and has_meaningful_content see exactly what the caller passed.
void init_instance(nb::handle self, nb::handle min_width, nb::handle min_height, nb::handle contrast_threshold) {
    nb::setattr(self, names::min_width, min_width);
    nb::setattr(self, names::min_height, min_height);
    nb::setattr(self, names::contrast_threshold, contrast_threshold);
}

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs) {
    nb::handle mod = this_module.get();
    nb::object element_cls = mod.attr(names::Element);
    nb::object elements = element_cls.attr(names::from_list_dict)(loaded_elements);
    nb::object image = mod.attr(names::IMAGE);
    nb::list kept;
    for (nb::handle element : elements) {
        nb::object structure = element.attr(names::structure);
        // The cheap checks come first, so the image tests run only for elements whose structure is
        // a string equal to IMAGE. An element with a structure of another type is kept untested.
        if (is_str(structure) && equal(structure, image) && !truthy(should_keep_step.call(self, element))) continue;
        kept.append(element);
    }
    return element_cls.attr(names::to_list_dict)(kept);
}

bool should_keep(nb::handle self, nb::handle element) {
    nb::object metadata = element.attr(names::metadata);
    // Missing media and an empty list are treated alike: the pixel test is skipped and the image
    // is judged by its coordinates alone.
    nb::object media = record::get_or(metadata, names::media, nb::none());
    if (truthy(media)) {
        // Only the first media item is looked at; further items have no say in whether the element
        // stays.
        nb::object content = subscript(item(media, 0), names::media_content);
        // This test comes before the size test, so an image that is both plain and small is logged
        // as plain, and its content is fetched even when its size would rule it out.
        if (!truthy(meaningful_content_step.call(self, content))) {
            log::debug(logger(), "Image has insufficient meaningful content");
            return false;
        }
    }
    // An image without coordinates has no known size and is not dropped for it.
    nb::object coordinates = record::get_or(metadata, names::coordinates, nb::none());
    if (truthy(coordinates)) {
        nb::object size = dimensions_step.call(self, coordinates);
        nb::object width = size[0], height = size[1];
        nb::object min_width = self.attr(names::min_width), min_height = self.attr(names::min_height);
        // One short side is enough to drop the image, and a side equal to the minimum passes. With
        // the default minimum of 4, coordinates [10, 13, 0, 50] give 3 x 50 and the image goes,
        // while [10, 14, 0, 50] give 4 x 50 and it stays.
        if (compare(width, min_width, Py_LT) || compare(height, min_height, Py_LT)) {
            log::debug(logger(), cat("Image too small: ", plain_text(width), "x", plain_text(height),
                                     ", minimum: ", plain_text(min_width), "x", plain_text(min_height)));
            return false;
        }
    }
    return true;
}

// Unpacks exactly four values, with Python's own messages for any other count.
nb::tuple calculate_dimensions(nb::handle, nb::handle coordinates) {
    std::vector<nb::object> values = unpack(coordinates, 4);
    nb::object int_type = builtin("int");
    // The absolute difference makes the order of the two edges irrelevant, which matters for the
    // vertical pair, where the axis may run either way. int then cuts the fraction off: edges 10.0
    // and 13.5 are 3.5 apart and count as 3, which is below a minimum of 4.
    auto span = [&](const nb::object &a, const nb::object &b) { return int_type(absolute(b - a)); };
    return nb::make_tuple(span(values[0], values[1]), span(values[2], values[3]));
}

// The measure is the standard deviation of the grey values divided by 255. Ordinary errors on the
// way, from fetching to decoding, end in true, so an unreadable image is kept rather than lost.
bool has_meaningful_content(nb::handle self, nb::handle media_content) {
    nb::handle mod = this_module.get();
    try {
        // The loop belongs to this one call and is closed both after success and after a Python
        // error; a path that skipped the close would leave an open loop behind for each image.
        nb::object loop = mod.attr(names::asyncio).attr(names::new_event_loop)();
        nb::object fetched;
        // Declared outside the inner try so that the handler can tell how far the call got: it is
        // still invalid when get_image_binary itself raised.
        nb::object coroutine;
        try {
            coroutine = mod.attr(names::get_image_binary)(media_content);
            fetched = loop.attr(names::run_until_complete)(coroutine);
        } catch (nb::python_error &) {
            // A coroutine that never ran is closed, so that it leaves no warning behind.
            if (coroutine.is_valid() && is_instance(coroutine, import_attr("types", "CoroutineType"))) {
                // A failure while closing must not replace the error being handled, which is
                // thrown on below.
                try {
                    coroutine.attr(names::close)();
                } catch (nb::python_error &) {}
            }
            loop.attr(names::close)();
            // The outer handler decides what becomes of the error, after the loop has been closed
            // here.
            throw;
        }
        loop.attr(names::close)();
        // The result must be exactly two values: (encoded bytes, anything).
        nb::list parts = to_list(fetched);
        if (nb::len(parts) != 2)
            raise(PyExc_ValueError, nb::len(parts) < 2 ? cat("not enough values to unpack (expected 2, got ",
                                                             std::to_string(nb::len(parts)), ")")
                                                       : std::string("too many values to unpack (expected 2)"));
        nb::object image_bytes = parts[0];
        nb::object image =
            mod.attr(names::Image).attr(names::open)(mod.attr(names::io).attr(names::BytesIO)(image_bytes));
        // Mode "L" holds one 8-bit grey value per pixel, so the values lie between 0 and 255
        // whatever the colour mode of the source was.
        nb::object grey = image.attr(names::convert)("L");
        nb::object np = mod.attr(names::np);
        nb::object pixels = np.attr(names::asarray)(grey);
        // A single-coloured image gives 0.0. Half black and half white pixels deviate by 127.5 and
        // give 0.5, the highest possible ratio. The default threshold of 0.05 therefore stands for
        // a deviation of 12.75 grey levels.
        nb::object ratio = builtin("float")(np.attr(names::std)(pixels, nb::arg("dtype") = np.attr(names::float64))) /
                           nb::float_(255.0);
        nb::object threshold = self.attr(names::contrast_threshold);
        // A ratio equal to the threshold still counts as plain.
        if (compare(ratio, threshold, Py_LE)) {
            log::debug(logger(), cat("Image has very low contrast: ", quoted(ratio)));
            return false;
        }
        // This is not simply true: when the ratio or the threshold is NaN, both comparisons fail
        // and the image is reported as plain without the message above.
        return compare(ratio, threshold, Py_GT);
    } catch (nb::python_error &e) {
        // Errors that is_ordinary_error does not accept go on to the caller; the others keep the
        // image.
        if (!is_ordinary_error(e)) throw;
        log::debug(logger(), cat("Failed to analyze image content, assuming meaningful: ", plain_text(e.value())));
        return true;
    }
}

// The methods above find asyncio, io, np, Image, get_image_binary, Element, IMAGE and logger on
// the module by these exact names, so each has to be bound here.
void init(nb::module_ &m) {
    m.attr("asyncio") = import("asyncio");
    m.attr("io") = import("io");
    m.attr("np") = import("numpy");
    m.attr("Image") = import("PIL.Image");
    bind_names(m, "vorn_multimodal.utils.image_utils", {"get_image_binary"});
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, kModule);
    bind_names(m, "vorn_tavrine.model.element", {"Element", "IMAGE"});
    nb::object base = base_parser_class();
    m.attr("BaseParser") = base;

    nb::object cls =
        ClassBuilder(m, "ImagePlainSmallFilterParser")
            .base(base)
            .doc("Drops image elements that are smaller than a minimum size or whose image is plain.")
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, min_width: int = 4, min_height: int = 4, "
                         "contrast_threshold: float = 0.05) -> None"),
                 nb::arg("min_width").none() = 4, nb::arg("min_height").none() = 4,
                 nb::arg("contrast_threshold").none() = 0.05,
                 "Stores the minimum width and height (in coordinate units) and the contrast ratio at or below "
                 "which an image counts as plain.")
            .def("parse", &parse,
                 nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) "
                         "-> list[dict[str, typing.Any]]"),
                 nb::arg("loaded_elements").none(), nb::arg("kwargs"),
                 "Returns new element mappings without the image elements that are plain or too small, in input "
                 "order.\n\nNo options are read.")
            .def("_should_keep_image_element", &should_keep,
                 nb::sig("def _should_keep_image_element(self, element: Element) -> bool"), nb::arg("element"),
                 "Whether an image element stays: the content test of its first media item, then the size test "
                 "of its coordinates.")
            .def("_calculate_image_dimensions", &calculate_dimensions,
                 nb::sig("def _calculate_image_dimensions(self, coordinates: list[float]) -> tuple[int, int]"),
                 nb::arg("coordinates").none(),
                 "(width, height) of [left, right, bottom, top] coordinates, as whole numbers.")
            .def("_has_meaningful_content", &has_meaningful_content,
                 nb::sig("def _has_meaningful_content(self, media_content: str) -> bool"),
                 nb::arg("media_content").none(),
                 "Whether the image's grey-value contrast ratio is above the threshold; true when the analysis "
                 "fails.")
            .build();
    // The Steps need the finished class, hence the place after build; a new Step has to be added
    // to this list.
    for (const Step *step : {&should_keep_step, &dimensions_step, &meaningful_content_step}) step->remember(cls);
}

}  // namespace
}  // namespace vt::parser::image

VT_MODULE(vt::parser::image::kModule, vt::parser::image::init);
