// `ImageCaptionDataGenerator`: sends every image element, with the text and
// full-page image of its page and its own caption hints, to a host-built
// image-to-caption converter, at most `element_processing_limit` at once, and
// puts the captioned element (the caption text and a reference to the image)
// in the image's place. An image whose media gives no usable source or id is
// logged and passed on as it is; a converter error ends the call.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::data_generator::image_data_generator {
namespace {

// Replaces image elements with captioned ones while the other elements keep their places.
// `generate` splits the input into images and the rest, has `_get_page_data` collect a text and an
// image per page number from the page elements, and then runs the Python coroutines over the
// images. Each image passes through `image_source`, the caption options, the converter and
// `_create_captioned_element`; one without a usable source or without a caption comes back as it
// was. The results are merged with the rest by original position, which works only because the
// coroutines keep input order.
constexpr const char *kModule = "vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator";
constexpr const char *kClass = "ImageCaptionDataGenerator";
const ModuleHandle this_module{kModule};

namespace names {
const Name metadata{"metadata"}, text{"text"}, structure{"structure"}, media{"media"}, media_id{"media_id"},
    media_content{"media_content"}, page_number{"page_number"}, captions{"captions"}, result{"result"},
    image_format_func{"image_format_func"}, element_processing_limit{"element_processing_limit"},
    use_image_text_as_context{"use_image_text_as_context"}, model_dump{"model_dump"};
}  // namespace names

// Each name must match a method registered on the class in `init`.
const Step get_page_data_step{"_get_page_data"}, process_all_step{"_process_all_images"},
    metadata_step{"_create_image_caption_metadata"}, captioned_step{"_create_captioned_element"},
    format_step{"_format_caption_text"};

// Both helpers read the constants through this module's attributes at each call, so `init` must
// have bound them first.
nb::object caption_constant(const char *name) { return this_module.attr("CaptionConstants").attr(name); }
nb::object not_given() { return this_module.attr("ImageToTextConstants").attr("NOT_GIVEN"); }

// ----------------------------------------------------------------- generate --

nb::object generate(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object element_cls = mod.attr("Element");
    nb::object image = mod.attr("IMAGE");
    nb::object built = element_cls.attr("from_list_dict")(elements);
    nb::list images, image_positions, others;
    Py_ssize_t position = 0;
    for (nb::handle element : built) {
        // Images go into a bare list, with their positions in a parallel one, because the
        // coroutines take elements alone. The others carry their position in a pair, the form
        // `_get_page_data` expects.
        if (equal(element.attr(names::structure), image)) {
            images.append(element);
            image_positions.append(nb::int_(position));
        } else {
            others.append(nb::make_tuple(position, element));
        }
        ++position;
    }
    nb::object page_data = get_page_data_step.call(self, others);
    nb::object page_text = page_data[0], page_image = page_data[1];

    nb::object image_format_func = kwarg(kwargs, names::image_format_func, nb::none());
    nb::object limit = kwarg(kwargs, names::element_processing_limit, nb::none());
    // None is tested first because comparing it with 0 would raise. A limit of 0 must not get
    // through: a semaphore that starts at 0 would let no image in and the call would never end,
    // and a negative one is refused by asyncio.
    if (limit.is_none() || compare(limit, nb::int_(0), Py_LE)) limit = self.attr("DEFAULT_ELEMENT_PROCESSING_LIMIT");
    nb::object use_context = kwarg(kwargs, names::use_image_text_as_context, nb::bool_(false));

    // Turns the coroutine method into a blocking call. It is looked up on `self`, so a subclass's
    // version is the one that runs.
    nb::object processed = mod.attr("syncify")(self.attr(process_all_step.name()))(
        images, page_text, page_image, image_format_func, limit, use_context);
    nb::list results = as_list(processed);
    // The merge below pairs `results[i]` with `image_positions[i]`; with fewer results images
    // would be lost, with more the index would run past the positions.
    if (nb::len(results) != nb::len(images))
        raise(PyExc_ValueError,
              cat("Expected one processed element per image element: ", std::to_string(nb::len(images)), " sent, ",
                  std::to_string(nb::len(results)), " returned."));

    // Both lists are in input order: merge them by position.
    nb::list ordered;
    const size_t image_count = nb::len(results), other_count = nb::len(others);
    size_t i = 0, o = 0;
    while (i < image_count || o < other_count) {
        // Takes whichever head has the lower position; the two are never equal. With images at 1
        // and 3 and others at 0 and 2: 1 < 0 fails, so 0 goes out; 1 < 2 holds, so 1 follows; 3 <
        // 2 fails, so 2 follows; then the others are used up and 3 ends the list.
        const bool take_image =
            o == other_count || (i < image_count && nb::cast<Py_ssize_t>(image_positions[i]) <
                                                        nb::cast<Py_ssize_t>(item(item(others, o), 0)));
        if (take_image)
            ordered.append(results[i++]);
        else
            ordered.append(item(item(others, static_cast<Py_ssize_t>(o++)), 1));
    }
    return element_cls.attr("to_list_dict")(ordered);
}

// ------------------------------------------------------------- page context --

nb::tuple get_page_data(nb::handle, nb::handle non_image_elements_with_idx) {
    nb::object page = this_module.attr("PAGE");
    nb::dict page_text, page_image;
    nb::str separator("\n\n");
    for (nb::handle pair : non_image_elements_with_idx) {
        nb::object element = item(pair, 1);
        if (!equal(element.attr(names::structure), page)) continue;
        record::View metadata(element.attr(names::metadata));
        // A page without a number cannot be matched to an image and adds nothing.
        nb::object number = metadata.get_or(names::page_number, nb::none());
        if (number.is_none()) continue;
        // A page whose text has no body after a blank line, or that has no
        // media, gives no text or no image for its page.
        nb::object text = element.attr(names::text);
        // Splits once, so later blank lines stay in the body: "Page 3\n\nBody\n\nMore" gives "Page
        // 3" and "Body\n\nMore". When two page elements share a number the later one decides,
        // which is why the branches below also delete an entry the earlier one left.
        nb::object parts = text.attr("split")(separator, 1);
        if (length(parts) == 2)
            page_text[number] = item(parts, 1);
        else if (contains(page_text, number))
            nb::del(page_text[number]);
        nb::object media = metadata.get_or(names::media, nb::none());
        if (truthy(media))
            page_image[number] = subscript(item(media, 0), names::media_content);
        else if (contains(page_image, number))
            nb::del(page_image[number]);
    }
    return nb::make_tuple(page_text, page_image);
}

nb::dict create_image_caption_metadata(nb::handle, nb::handle element, nb::handle page_text_mapping,
                                       nb::handle full_page_image_mapping, nb::handle use_image_text_as_context) {
    record::View metadata(element.attr(names::metadata));
    nb::object missing = not_given();
    nb::object one_liner_key = caption_constant("IMAGE_ONE_LINER"),
               description_key = caption_constant("IMAGE_DESCRIPTION"),
               domain_key = caption_constant("DOMAIN_KNOWLEDGE"), number_key = caption_constant("NUMBER_OF_CAPTIONS"),
               attachments_key = caption_constant("ATTACHMENTS_CONTEXT");
    auto read = [&](const nb::object &key, nb::handle fallback) {
        nb::object value = metadata.get(nb::str(key));
        return value.is_valid() ? value : nb::borrow(fallback);
    };
    nb::object one_liner = read(one_liner_key, missing);
    nb::object description = read(description_key, missing);
    nb::object domain = read(domain_key, missing);
    nb::object number = read(number_key, caption_constant("DEFAULT_NUMBER_OF_CAPTIONS"));
    nb::object page_number = metadata.get_or(names::page_number, nb::none());
    nb::list attachments;
    if (!page_number.is_none()) {
        // The page text stands in only when the element has no description and the option is on. A
        // page without text falls back to the same marker, so the description stays not given.
        if (equal(description, missing) && truthy(use_image_text_as_context))
            description = get_item(page_text_mapping, page_number, missing);
        // Attached whether or not the page text is used. A missing or empty page image leaves the
        // list empty.
        nb::object page_image = get_item(full_page_image_mapping, page_number, nb::none());
        if (truthy(page_image)) attachments.append(page_image);
    }
    nb::dict options;
    // `_process_image_element` spreads this dict into the converter call as keyword arguments, so
    // the keys must be strings and none may be `media_id`, which is passed there by name.
    options[one_liner_key] = one_liner;
    options[description_key] = description;
    options[domain_key] = domain;
    options[number_key] = number;
    options[attachments_key] = attachments;
    return options;
}

// -------------------------------------------------------- captioned element --

nb::object dumped(nb::handle record) {
    // Pydantic-style records are dumped through `model_dump`; anything else has to be something
    // `dict` accepts.
    nb::object dump = attr_if_present(record, names::model_dump.handle().ptr());
    if (dump.is_valid()) return dump();
    return builtin("dict")(record);
}

nb::object first_media_item(nb::handle element) {
    // Needs a non-empty `media` sequence. In the caption flow `image_source` has already turned
    // away elements without one.
    return item(record::get(element.attr(names::metadata), names::media), 0);
}

nb::object create_captioned_element(nb::handle self, nb::handle result, nb::handle element,
                                    nb::handle image_format_func) {
    nb::object caption_text = result.attr(names::result);
    // Changes the input element's own media item, and must precede the dump below, which carries
    // the captions into the new metadata. "A cat\nA pet" is stored as the two captions "A cat" and
    // "A pet".
    set_item(first_media_item(element), names::captions, caption_text.attr("split")("\n"));
    nb::object merged = dumped(element.attr(names::metadata));
    nb::object result_metadata = dumped(result.attr(names::metadata));
    // On a shared key the converter's value replaces the element's.
    merged.attr("update")(result_metadata);
    // A given `image_format_func` takes over the whole text, so the reference to the image appears
    // only if that function writes it.
    nb::object text = truthy(image_format_func) ? nb::borrow(image_format_func)(caption_text, element)
                                                : format_step.call(self, caption_text, element);
    // The merged keys become keyword arguments, so they must all be strings.
    nb::object metadata = this_module.attr("ElementMetadata")(**nb::dict(nb::borrow<nb::dict>(merged)));
    return model::build_element(this_module.attr("Element"), text, this_module.attr("IMAGE"), metadata);
}

nb::str format_caption_text(nb::handle, nb::handle caption_text, nb::handle element) {
    // An empty or None caption text gives an empty first caption.
    nb::object first = truthy(caption_text) ? nb::object(item(caption_text.attr("split")("\n"), 0)) : nb::str("");
    nb::object media_id = subscript(first_media_item(element), names::media_id);
    // The caption text "A cat\nA pet" with the media id "m1" gives "A cat\nA pet\n\n[m1](Caption:
    // A cat)". The id stands in square brackets, the form in which `MediaDigests::append_stable`
    // finds ids to replace; a change of this layout has to keep that.
    return nb::str(
        cat(plain_text(caption_text), "\n\n[", plain_text(media_id), "](Caption: ", plain_text(first), ")").c_str());
}

// The image source and media id of an element, or None (logged) when its
// media gives no usable source, or no media id for the default text.
nb::object image_source(nb::handle self, nb::handle element, nb::handle image_format_func) {
    nb::object logger = this_module.attr("logger");
    nb::object media = record::get(element.attr(names::metadata), names::media);
    nb::object first;
    if (media.is_valid() && truthy(media) && (is_list(media) || is_tuple(media))) {
        first = item(media, 0);
        // The item is read by field name below, which a nested list or tuple cannot answer;
        // resetting `first` sends such an item to the warning for a missing source.
        if (!is_subscriptable(first) || is_list(first) || is_tuple(first)) first = nb::object();
    }
    nb::object source = first.is_valid() ? get_item(first, names::media_content.handle(), nb::none()) : nb::object();
    if (!source.is_valid() || !truthy(source) || !is_str(source)) {
        log::warning(logger, "Image source is required: the image element is passed on without a caption.");
        return nb::none();
    }
    // May be None, which then goes to the converter as it is. That happens only when the text does
    // not come from the default format.
    nb::object media_id = get_item(first, names::media_id.handle(), nb::none());
    // `_format_caption_text` subscripts `media_id` and would raise without it, after the converter
    // had already been called. The key is therefore demanded up front, but not when a format
    // function or a method other than the class's own makes the text.
    if (!truthy(image_format_func) && format_step.is_own(self) && !has_key(first, "media_id")) {
        log::warning(logger, "The image element's media has no media_id: it is passed on without a caption.");
        return nb::none();
    }
    return nb::make_tuple(source, media_id);
}

// The awaiting parts are kept as Python source, compiled in `init`. Every image gets a task at
// once, but the semaphore lets only `element_processing_limit` past: with a limit of 2 and five
// images, three wait until a slot is free. `gather` returns results in input order whatever order
// they finish in, and passes on the first exception, which ends the call. An image with no source
// or an empty caption result is returned as the same element, so the count stays equal to the
// input's.
constexpr const char *kCoroutines = R"PY(
async def _process_all_images(self, image_elements, page_text_mapping, full_page_image_mapping,
                              image_format_func=None, element_processing_limit=100,
                              use_image_text_as_context=False):
    semaphore = asyncio.Semaphore(element_processing_limit)

    async def process_with_semaphore(element):
        async with semaphore:
            return await self._process_image_element(element, page_text_mapping, full_page_image_mapping,
                                                     image_format_func, use_image_text_as_context)

    return list(await asyncio.gather(*[process_with_semaphore(element) for element in image_elements]))


async def _process_image_element(self, element, page_text_mapping, full_page_image_mapping,
                                 image_format_func=None, use_image_text_as_context=False):
    source = _image_source(self, element, image_format_func)
    if source is None:
        return element
    image_source, media_id = source
    caption_options = self._create_image_caption_metadata(element, page_text_mapping, full_page_image_mapping,
                                                          use_image_text_as_context)
    result = await self.image_to_caption.convert(image_source, media_id=media_id, **caption_options)
    if not result.result:
        return element
    return self._create_captioned_element(result, element, image_format_func)
)PY";

// The converter needs an awaitable `convert` that takes the source, `media_id` and the caption
// options by keyword.
void init_instance(nb::handle self, nb::handle image_to_caption) {
    nb::setattr(self, "image_to_caption", image_to_caption);
}

void init(nb::module_ &m) {
    m.attr("asyncio") = import("asyncio");
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    log::bind_logger_manager(m);
    // `image_source` logs through this module-level logger, not through one stored on the
    // instance.
    m.attr("logger") = log::get_logger(m, kModule);
    bind_names(m, "vorn_multimodal.constants", {"CaptionConstants", "ImageToTextConstants"});
    bind_names(m, "vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption",
               {"BaseImageToCaption"});
    bind_names(m, "vorn_tavrine.model.element", {"Element", "PAGE"});
    bind_names(m, "vorn_tavrine.model.element_metadata", {"ElementMetadata", "IMAGE"});
    m.attr("BaseDataGenerator") = base_data_generator_class();

    nb::dict globals;
    // The names the Python source looks up as globals. `_image_source` is bound here as a plain
    // function and not as a method, so a subclass cannot replace it by defining a method of that
    // name.
    globals["asyncio"] = m.attr("asyncio");
    globals["_image_source"] =
        nb::cpp_function(&image_source, nb::arg("self"), nb::arg("element"), nb::arg("image_format_func").none());
    // Must run before the class is built, since `python_method` takes the two coroutines from this
    // dict.
    nb::dict coroutines = define_python(m, kCoroutines, globals);

    nb::object cls =
        ClassBuilder(m, kClass)
            .base(m.attr("BaseDataGenerator"))
            .doc("Captions the image elements of a document with a host-built image-to-caption converter.")
            .attr("DEFAULT_ELEMENT_PROCESSING_LIMIT", nb::int_(100))
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, image_to_caption: BaseImageToCaption) -> None"),
                 nb::arg("image_to_caption"), "Stores the converter.")
            .def("generate", &generate,
                 nb::sig("def generate(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                         "list[dict[str, typing.Any]]"),
                 nb::arg("elements").none(), nb::arg("kwargs"),
                 "Returns new element mappings in input order, each image element with a caption in its place.\n\n"
                 "Options (keyword arguments): ``image_format_func`` (default None): makes the captioned text from "
                 "(caption text, element); ``element_processing_limit`` (default DEFAULT_ELEMENT_PROCESSING_LIMIT, "
                 "also for None, 0 or less): images captioned at once; ``use_image_text_as_context`` (default "
                 "False): the page text stands in for a missing image description.")
            .def("_get_page_data", &get_page_data,
                 nb::sig("def _get_page_data(self, non_image_elements_with_idx: list[tuple[int, Element]]) -> "
                         "tuple[dict[int, str], dict[int, str]]"),
                 nb::arg("non_image_elements_with_idx"),
                 "(page text by page number, full-page image by page number) of the page elements.")
            .method("_process_all_images", python_method(coroutines, kClass, "_process_all_images"))
            .method("_process_image_element", python_method(coroutines, kClass, "_process_image_element"))
            .def("_create_image_caption_metadata", &create_image_caption_metadata,
                 nb::sig("def _create_image_caption_metadata(self, element: Element, page_text_mapping: dict[int, "
                         "str], full_page_image_mapping: dict[int, str], use_image_text_as_context: bool = False) -> "
                         "dict[str, typing.Any]"),
                 nb::arg("element"), nb::arg("page_text_mapping"), nb::arg("full_page_image_mapping"),
                 nb::arg("use_image_text_as_context").none() = false,
                 "The caption options of one image element, in the converter's keyword names.")
            .def("_create_captioned_element", &create_captioned_element,
                 nb::sig("def _create_captioned_element(self, result: typing.Any, element: Element, "
                         "image_format_func: collections.abc.Callable[[str, Element], str] | None = None) -> Element"),
                 nb::arg("result"), nb::arg("element"), nb::arg("image_format_func").none() = nb::none(),
                 "The new image element of a converter result; the captions go into the first media item.")
            .def("_format_caption_text", &format_caption_text,
                 nb::sig("def _format_caption_text(self, caption_text: str, element: Element) -> str"),
                 nb::arg("caption_text").none(), nb::arg("element"),
                 "The caption text, a blank line and a reference to the image with the first caption.")
            .build();
    // Follows `build()` because `remember` takes the finished class. `image_source` later relies
    // on it through `format_step.is_own(self)`, so a new step belongs in this list too.
    for (const Step *step : {&get_page_data_step, &process_all_step, &metadata_step, &captioned_step, &format_step})
        step->remember(cls);
}

}  // namespace
}  // namespace vt::data_generator::image_data_generator

VT_MODULE(vt::data_generator::image_data_generator::kModule, vt::data_generator::image_data_generator::init);
