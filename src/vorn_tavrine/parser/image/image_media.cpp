/*
 * Replaces the content of base64 images in loaded elements: the mappings become `Element` objects,
 * matching media items get what the caller's `rewrite` returns, and the elements are dumped to
 * mappings again.
 */
#include "vorn_tavrine/parser/image/image_media.hpp"

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"

namespace vt::parser::image {
namespace {

namespace names {
const Name metadata{"metadata"}, media{"media"}, media_type{"media_type"}, media_content_type{"media_content_type"},
    media_content{"media_content"}, media_id{"media_id"}, from_list_dict{"from_list_dict"},
    to_list_dict{"to_list_dict"};
}  // namespace names

}  // namespace

nb::object rewrite_base64_images(nb::handle module, nb::handle loaded_elements,
                                 const std::function<nb::object(nb::handle, nb::handle)> &rewrite) {
    // The classes are looked up on the caller's module, which must therefore have `Element`,
    // `MediaType` and `MediaContentType` bound.
    nb::object element_cls = module.attr("Element");
    nb::object elements = element_cls.attr(names::from_list_dict)(loaded_elements);
    nb::object image = module.attr("MediaType").attr("IMAGE");
    nb::object base64 = module.attr("MediaContentType").attr("BASE64");
    for (nb::handle element : elements) {
        nb::object metadata = element.attr(names::metadata);
        nb::object media = record::get(metadata, names::media);
        if (!media.is_valid()) media = nb::list();
        for (nb::handle media_item : media) {
            if (!equal(subscript(media_item, names::media_type), image)) continue;
            if (!equal(subscript(media_item, names::media_content_type), base64)) continue;
            nb::object content = subscript(media_item, names::media_content);
            nb::object media_id = subscript(media_item, names::media_id);
            // Changes the item in place; the list being walked keeps its length and order. An
            // error from `rewrite` is not caught here, so it ends the walk and no elements are
            // returned.
            set_item(media_item, names::media_content, rewrite(content, media_id));
        }
        record::set(metadata, names::media, media);
    }
    return element_cls.attr(names::to_list_dict)(elements);
}

}  // namespace vt::parser::image
