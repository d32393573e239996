// The flat base handlers' elements, written once over the form an element
// takes.
//
// The base handlers (`_handle_br`, `_handle_input`, `_handle_iframe`,
// `_handle_embed`, `_handle_img`, `_handle_svg`) make `Element` records from
// a node's selector; the loader's tree walk makes its drafts of the same
// elements from the parse tree's nodes. Both run these functions: what a
// base element's text and keys are is decided here, and a form says only how
// a node's attribute is read and how an element of it is made and written.
//
// A form `B` gives:
//
//     using Item = ...;                                 // an element (held)
//     nb::object attribute(nb::handle node, const Name &name);  // the node's attribute, None when absent
//     nb::object source();                              // the page address links are resolved against
//     Item text_element(nb::handle text);               // a new element of the text and the page head's keys
//     void set(const Item &, nb::handle key, nb::handle value);
//
// Each function gives the element the handler's list holds, or nothing when
// the handler's list is empty.
#pragma once
#include <optional>

#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/py.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"

namespace nb = nanobind;

namespace vt::loader::html::flat::base {

namespace keys {
inline const Name html_tags{"html_tags"}, media{"media"}, alternate_text{"alternate_text"}, media_id{"media_id"},
    model_dump{"model_dump"}, placeholder{"placeholder"}, value{"value"}, src{"src"}, alt{"alt"}, input{"input"},
    iframe{"iframe"}, embed{"embed"}, img{"img"}, svg{"svg"}, empty{""}, newline{"\n"}, paren_open{"("},
    paren_close{")"}, bracket_open{"["}, bracket_close{"]"};
}  // namespace keys

inline nb::list one_tag(const Name &tag) { return list_of({tag.handle()}); }

// An attribute value that counts: neither None nor empty.
inline bool given(nb::handle value) { return !value.is_none() && truthy(value); }

// `_handle_br`: a line break's element, its text one line feed.
template <class B>
typename B::Item line_break(B &b) {
    return b.text_element(keys::newline);
}

// `_handle_input`: the input's placeholder, else its value, as text.
template <class B>
std::optional<typename B::Item> input(B &b, nb::handle node) {
    nb::object placeholder = b.attribute(node, keys::placeholder);
    nb::object value = b.attribute(node, keys::value);
    nb::object text = given(placeholder) ? placeholder : value;
    if (!given(text)) return std::nullopt;
    typename B::Item element = b.text_element(text);
    b.set(element, keys::html_tags, one_tag(keys::input));
    return element;
}

// `_handle_iframe` and `_handle_embed` (`tag`): the resolved address of the
// frame's source in parentheses.
template <class B>
std::optional<typename B::Item> frame(B &b, nb::handle node, const Name &tag) {
    nb::object src = b.attribute(node, keys::src);
    if (!given(src)) return std::nullopt;
    nb::object resolved = utils::resolve_url(src, b.source());
    typename B::Item element =
        b.text_element(nb::borrow(keys::paren_open.handle()) + resolved + nb::borrow(keys::paren_close.handle()));
    b.set(element, keys::html_tags, one_tag(tag));
    return element;
}

// An image element of `media` (a media record): its text names the record,
// its `media` holds the record's dump.
template <class B>
typename B::Item media_element(B &b, nb::handle media, const Name &tag) {
    nb::object media_id = media.attr(keys::media_id);
    typename B::Item element =
        b.text_element(nb::borrow(keys::bracket_open.handle()) + media_id + nb::borrow(keys::bracket_close.handle()));
    b.set(element, keys::html_tags, one_tag(tag));
    b.set(element, keys::media, list_of({nb::object(media.attr(keys::model_dump)())}));
    return element;
}

// The media record of an image: the base handler module's `Media` as it
// stands, of type IMAGE with `content` of the content type named (URL or
// BASE64).
nb::object image_media(nb::handle content, const char *content_type);

// `_handle_img`: the image's element, its record made with the resolved
// address of its source, its alternative text kept (empty when none).
template <class B>
std::optional<typename B::Item> image(B &b, nb::handle node) {
    nb::object alt = nb::borrow(keys::empty.handle());
    nb::object alt_value = b.attribute(node, keys::alt);
    if (given(alt_value)) alt = alt_value;
    nb::object src = b.attribute(node, keys::src);
    if (!given(src)) return std::nullopt;
    src = utils::resolve_url(src, b.source());
    typename B::Item element = media_element(b, image_media(src, "URL"), keys::img);
    b.set(element, keys::alternate_text, alt);
    return element;
}

}  // namespace vt::loader::html::flat::base
