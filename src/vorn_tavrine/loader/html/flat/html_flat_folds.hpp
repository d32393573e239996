// The flat merger's folds, written once over the form its elements take.
//
// The merger's handlers (`_handle_p`, `_handle_list`, ...) fold the
// `Element` records of a tag's children; the loader's tree walk folds its own
// drafts of the same elements. Both run these folds: every decision of a
// flattening, a media extraction, a list, a cell, a row and a table is made
// here, and a form says only how an element of it is read and written and
// where each step a host may replace goes: the records' `flatten` and
// `extract_media` each ask one question, whether a host replaced that step.
// The table builder's row split and image pick are written once the same way
// (loader/html/utils/flat_table_utils.hpp); the records' form reads its
// elements as the table builder does (loader/html/utils/element_records.hpp).
// A flattening adds each text and separator as Python's `+` would: exact
// strs as code points, anything else through its own operators.
//
// A form `F` gives:
//
//     using Item = ...;   // an element (held)
//     using Items = ...;  // a new list of elements, as the folds return them
//     Items items();                               // a new empty list
//     void push(Items &, const Item &);
//     size_t size(const Items &);
//     Item item(x);                                // an element met in a list of contents
//     nb::object text(const Item &);
//     void set_text(const Item &, nb::handle text);
//     nb::object tags(const Item &);               // the tag path, invalid when missing
//     nb::object stored_tags(const Item &);        // the same, a new empty list set first when missing
//     nb::object media(const Item &);              // the media list when there is one that is not empty
//     void set(const Item &, nb::handle key, nb::handle value);
//     void combine(nb::dict &combined, const Item &);   // `_combine_metadata`, in place
//     Item flattened(nb::handle text, nb::dict &combined);  // the element a flattening makes
//     Item new_row(nb::handle tag);                // an empty row element with its tag path
//     Cells row_cells(const Item &row);            // the row's cells (read once per row)
//     void add_cell(Cells &, const Item &cell);
//     // `_flatten_elements` and `_extract_media_elements` as the form calls them
//     // (the records' form: a host's while it replaced them; the core's otherwise)
//     Item flatten(contents, const Separator &);
//     Items extract_media(contents, nb::handle parent_tag, nb::handle attributes);
//     // the table build
//     Builder table_builder();
//     std::pair<Rows, Items> filter_table(Builder &, contents);   // (rows, others)
//     grids generate_tables(Builder &, const Rows &rows);         // iterable
//     nb::object raw_table(nb::handle grid);       // a deep copy of the grid
//     Item new_table(Builder &, nb::handle text, nb::handle raw_table);
//     std::pair<Item, Items> table_media(Builder &, const Item &table, const Items &elements);
//     bool holds(const Items &elements, const Item &element);   // `element in elements`
//     nb::object source();                         // the page head's `source`, "" when it has none
//
// `contents` is whatever list of elements the form folds (the records' form
// takes any iterable, as the handlers do).
//
// The handlers themselves are written here too (`heading` .. `other`, at the
// end): what each reads of its tag's node, when, and which fold it runs. A
// node `N` of a form gives
//
//     nb::object name();                           // the tag's name
//     nb::object attribute(const Name &);          // an attribute's value, none when absent
//
// The merger's handlers run them on a selector, the tree walk on the tree's
// element.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/table.hpp"
#include "core/text.hpp"

namespace nb = nanobind;

namespace vt::loader::html::flat::folds {

namespace keys {
inline const Name html_tags{"html_tags"}, media{"media"}, media_id{"media_id"}, get{"get"}, href{"href"},
    colspan{"colspan"}, rowspan{"rowspan"}, pop{"pop"}, insert{"insert"}, split{"split"}, join{"join"}, strip{"strip"},
    space{" "}, newline{"\n"}, link_open{"["}, link_middle{"]("}, paren_close{")"}, empty{""}, a{"a"}, p{"p"};
}  // namespace keys

// How a tag's children are merged: the handler `_get_handler` gives its name.
enum class Fold { other, paragraph, heading, link, list_item, list, cell, row, table };

// The fold of a tag name (exact, case-sensitive); `other` for every name
// without a handler of its own.
inline Fold fold_of_name(std::string_view t) {
    if (t == "p") return Fold::paragraph;
    if (t == "a") return Fold::link;
    if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') return Fold::heading;
    if (t == "li") return Fold::list_item;
    if (t == "ul" || t == "ol") return Fold::list;
    if (t == "td" || t == "th") return Fold::cell;
    if (t == "tr") return Fold::row;
    if (t == "table") return Fold::table;
    return Fold::other;
}

// The separator a flattening puts after each ordinary child's text.
struct Separator {
    nb::object given;  // as the caller gave it
    explicit Separator(nb::handle separator) : given(nb::borrow(separator)) {}
    explicit Separator(const Name &separator) : given(nb::borrow(separator.handle())) {}
};

// A text joined piece by piece as `text = text + piece` joins it. While the
// text and every piece are exact strs it is kept as code points; the first
// piece that is anything else (a str subclass, another object) is added by
// Python's `+`, its own `__radd__` included, and so is every later one.
class JoinedText {
  public:
    void add(nb::handle piece) {
        if (!joined_.is_valid() && is_exact_str(piece)) {
            append_code_points(points_, piece);
            return;
        }
        if (!joined_.is_valid()) joined_ = from_code_points(points_);
        joined_ = joined_ + nb::borrow(piece);
    }
    void add(const Name &piece) { add(piece.handle()); }
    // `text = str(text.strip())`.
    void strip() {
        if (joined_.is_valid())
            joined_ = nb::str(joined_.attr(keys::strip)());
        else
            strip_code_points(points_);
    }
    nb::object text() const { return joined_.is_valid() ? joined_ : nb::object(from_code_points(points_)); }

  private:
    std::u32string points_;
    nb::object joined_;  // the text once a piece was no exact str
};

inline nb::object last_of(nb::handle tags) {
    if (!tags.is_valid()) return nb::object();
    const Py_ssize_t n = length(tags);
    return n > 0 ? item(tags, n - 1) : nb::object();
}

inline bool is_image_tag(nb::handle tag) {
    return tag.is_valid() && (str_equals(tag, "img") || str_equals(tag, "svg"));
}
inline bool is_list_tag(nb::handle tag) { return tag.is_valid() && (str_equals(tag, "ul") || str_equals(tag, "ol")); }
inline bool is_cell_tag(nb::handle tag) { return tag.is_valid() && (str_equals(tag, "td") || str_equals(tag, "th")); }

// An image element: a tag path whose last tag is "img" or "svg".
template <class F, class I>
bool is_image(F &f, const I &e) {
    return is_image_tag(last_of(f.tags(e)));
}

inline nb::object media_id_of(nb::handle record) { return record.attr(keys::get)(keys::media_id.handle()); }

// Whether an element is left out because an earlier non-image element of
// the same list already carried its image (the media-id filter of a fold).
template <class F, class I>
bool skipped_by_media(F &f, const I &e, nb::set &filter) {
    nb::object media = f.media(e);
    if (!media.is_valid()) return false;
    nb::object tags = f.tags(e);
    const bool non_image = tags.is_valid() && length(tags) > 0 && !is_image_tag(last_of(tags));
    for (nb::handle record : media) {
        nb::object id = media_id_of(record);
        if (non_image) {
            filter.add(id);
        } else if (filter.contains(id)) {
            return true;
        }
    }
    return false;
}

// `_flatten_elements`: the kept children's metadata combined, their texts
// joined (a line break ends the line so far, a list stands on lines of its
// own, every other text is followed by the separator), trimmed.
template <class F, class C>
typename F::Item flatten(F &f, const C &contents, const Separator &separator) {
    nb::dict combined;
    JoinedText text;
    nb::set filter;
    for (const auto &c : contents) {
        auto &&e = f.item(c);
        if (skipped_by_media(f, e, filter)) continue;
        f.combine(combined, e);
        nb::object content_text = f.text(e);
        if (str_equals(content_text, "\n")) {
            text.strip();
            text.add(keys::newline);
        } else if (is_list_tag(last_of(f.tags(e)))) {
            text.add(keys::newline);
            text.add(content_text);
            text.add(keys::newline);
        } else {
            text.add(content_text);
            text.add(separator.given);
        }
    }
    text.strip();
    return f.flattened(text.text(), combined);
}

// Puts `tag` in front of a tag path.
inline void prepend_tag(nb::handle tags, nb::handle tag) {
    if (is_exact_list(tags))
        nb::borrow<nb::list>(tags).insert(0, tag);
    else
        tags.attr(keys::insert)(0, tag);
}

// `_handle_other_tag`: the tag put in front of each child's tag path (a new
// empty one set first where it is missing); the children pass on unchanged
// otherwise.
template <class F, class C>
void fold_other(F &f, const C &contents, nb::handle tag) {
    for (const auto &c : contents) prepend_tag(f.stored_tags(f.item(c)), tag);
}

// `_extract_media_elements`: the image elements of `contents` with a media
// id not met before, each given `parent_tag` in front of its tag path and
// `attributes` (a dict) on its metadata when they are neither none nor empty.
template <class F, class C>
typename F::Items extract_media(F &f, const C &contents, nb::handle parent_tag, nb::handle attributes) {
    typename F::Items found = f.items();
    nb::set seen;
    for (const auto &c : contents) {
        auto &&e = f.item(c);
        if (!is_image(f, e)) continue;
        nb::object media = f.media(e);
        if (!media.is_valid()) continue;
        nb::object id = media_id_of(item(media, 0));
        if (id.is_none() || !truthy(id)) continue;
        if (seen.contains(id)) continue;
        seen.add(id);
        f.push(found, e);
    }
    if (f.size(found) == 0) return f.items();
    const bool has_parent = !parent_tag.is_none() && truthy(parent_tag);
    const bool has_attributes = !attributes.is_none() && truthy(attributes);
    for (const auto &e : found) {
        nb::object tags = f.stored_tags(e);
        if (has_parent) prepend_tag(tags, parent_tag);
        if (has_attributes)
            for (auto [k, v] : nb::borrow<nb::dict>(attributes)) f.set(e, k, v);
    }
    return found;
}

// Sets an element's `media` to the first media record of each of
// `media_elements`, when there are any.
template <class F>
void set_first_media(F &f, const typename F::Item &e, const typename F::Items &media_elements) {
    if (f.size(media_elements) == 0) return;
    nb::list firsts;
    for (const auto &m : media_elements) firsts.append(item(f.media(m), 0));
    f.set(e, keys::media, firsts);
}

template <class F>
typename F::Items followed_by(F &f, const typename F::Item &first, const typename F::Items &rest) {
    typename F::Items out = f.items();
    f.push(out, first);
    for (const auto &e : rest) f.push(out, e);
    return out;
}

inline nb::list one_tag(nb::handle tag) { return list_of({tag}); }

// `_handle_p`, `_handle_h` and `_handle_a` on children that are not all
// missing: the children flattened, the link written around the text (`href`
// valid), the images handed on after it. A tag that holds nothing but images
// stands for its images alone.
template <class F, class C>
typename F::Items fold_text(F &f, const C &contents, nb::handle tag, nb::handle attributes, nb::handle href) {
    typename F::Items media_elements = f.extract_media(contents, tag, attributes);
    bool only_images = true;
    for (const auto &c : contents) {
        auto &&e = f.item(c);
        if (!is_image(f, e) || !f.media(e).is_valid()) {
            only_images = false;
            break;
        }
    }
    if (only_images) return media_elements;
    const typename F::Item element = f.flatten(contents, Separator(keys::space));
    if (href.is_valid()) {
        f.set_text(element, nb::borrow(keys::link_open.handle()) + f.text(element) +
                                nb::borrow(keys::link_middle.handle()) + nb::borrow(href) +
                                nb::borrow(keys::paren_close.handle()));
        f.set(element, keys::href, href);
    }
    f.set(element, keys::html_tags, one_tag(tag));
    set_first_media(f, element, media_elements);
    return followed_by(f, element, media_elements);
}

// `_handle_list_item` on children that are not all missing.
template <class F, class C>
typename F::Items fold_list_item(F &f, const C &contents, nb::handle tag) {
    const typename F::Item element = f.flatten(contents, Separator(keys::space));
    f.set(element, keys::html_tags, one_tag(tag));
    typename F::Items media_elements = f.extract_media(contents, tag, nb::none());
    set_first_media(f, element, media_elements);
    return followed_by(f, element, media_elements);
}

// `_handle_list`: each child numbered (or dashed), its continuation lines
// indented under its text; the children's texts are rewritten so.
template <class F, class C>
typename F::Items fold_list(F &f, const C &contents, nb::handle tag) {
    const bool unordered = str_equals(tag, "ul");
    std::u32string combined_text;
    nb::dict combined;
    long index = 1;
    nb::set filter;
    for (const auto &c : contents) {
        auto &&e = f.item(c);
        if (skipped_by_media(f, e, filter)) continue;
        f.combine(combined, e);
        const std::string point = unordered ? "-" : std::to_string(index++) + ".";
        const std::u32string indent(point.size() + 1, U' ');
        nb::object text = f.text(e);
        std::u32string rewritten;
        if (is_exact_str(text)) {
            const StrChars chars(text);
            bool changed = false;
            for (Py_ssize_t i = 0; i < chars.size(); ++i) {
                rewritten += static_cast<char32_t>(chars[i]);
                if (chars[i] == '\n') {
                    rewritten += indent;
                    changed = true;
                }
            }
            if (changed) text = from_code_points(rewritten);
        } else {
            // Any other text is split by its own `split` and its parts
            // joined by `str.join`, the lines after the first indented by `+`.
            const nb::object indent_text = from_code_points(indent);
            nb::list parts;
            bool first = true;
            for (nb::handle part : text.attr(keys::split)(keys::newline.handle())) {
                parts.append(first ? nb::borrow(part) : indent_text + nb::borrow(part));
                first = false;
            }
            text = nb::borrow(keys::newline.handle()).attr(keys::join)(parts);
            append_code_points(rewritten, text);
        }
        f.set_text(e, text);
        for (char ch : point) combined_text += static_cast<char32_t>(ch);
        combined_text += U' ';
        combined_text += rewritten;
        combined_text += U'\n';
    }
    strip_code_points(combined_text);
    const typename F::Item element = f.flattened(from_code_points(combined_text), combined);
    f.set(element, keys::html_tags, one_tag(tag));
    typename F::Items media_elements = f.extract_media(contents, tag, nb::none());
    set_first_media(f, element, media_elements);
    return followed_by(f, element, media_elements);
}

// `_handle_table_item`: a cell's children on lines of their own, its spans
// (the attributes' values, none when absent) kept when not empty.
template <class F, class C>
typename F::Items fold_cell(F &f, const C &contents, nb::handle tag, nb::handle colspan, nb::handle rowspan) {
    const typename F::Item element = f.flatten(contents, Separator(keys::newline));
    f.set(element, keys::html_tags, one_tag(tag));
    if (!colspan.is_none() && truthy(colspan)) f.set(element, keys::colspan, colspan);
    if (!rowspan.is_none() && truthy(rowspan)) f.set(element, keys::rowspan, rowspan);
    typename F::Items media_elements = f.extract_media(contents, nb::none(), nb::none());
    set_first_media(f, element, media_elements);
    return followed_by(f, element, media_elements);
}

// `_handle_table_row` on children that are not all missing: an empty
// element holding the row's cells (the children whose tag path ends in "td"
// or "th"), then the row's images.
template <class F, class C>
typename F::Items fold_row(F &f, const C &contents, nb::handle tag) {
    const typename F::Item element = f.new_row(tag);
    auto cells = f.row_cells(element);
    for (const auto &c : contents) {
        auto &&child = f.item(c);
        if (is_cell_tag(last_of(f.tags(child)))) f.add_cell(cells, child);
    }
    typename F::Items media_elements = f.extract_media(contents, nb::none(), nb::none());
    set_first_media(f, element, media_elements);
    return followed_by(f, element, media_elements);
}

// `_handle_table`: one element per grid (a pipe table of its rows, the first
// row heading the columns), each followed by the images its text shows, then
// the table's other elements.
template <class F, class C>
typename F::Items fold_table(F &f, const C &contents) {
    auto builder = f.table_builder();
    auto [rows, filtered] = f.filter_table(builder, contents);
    auto tables = f.generate_tables(builder, rows);
    typename F::Items out = f.items();
    for (nb::handle grid : tables) {
        nb::object raw_table = f.raw_table(grid);
        nb::object headers = grid.attr(keys::pop)(0);
        const typename F::Item element =
            f.new_table(builder, table::rows_to_markdown_with_headers(grid, headers), raw_table);
        auto [table_element, images] = f.table_media(builder, element, filtered);
        typename F::Items remaining = f.items();
        for (const auto &e : filtered)
            if (!f.holds(images, e)) f.push(remaining, e);
        filtered = std::move(remaining);
        f.push(out, table_element);
        for (const auto &e : images) f.push(out, e);
    }
    for (const auto &e : filtered) f.push(out, e);
    return out;
}

// ------------------------------------------------------- the handlers --

// Whether a handler was given no children.
inline bool no_contents(nb::handle contents) { return nb::len(contents) == 0; }
template <class T>
bool no_contents(const std::vector<T> &contents) {
    return contents.empty();
}

// `_handle_a`'s target for the link's `href` (the attribute's value) on a
// page whose head has `source` (both "" when missing): `resolve_relative_url`
// as the merger's module holds it. Written in html_flat_merger.cpp.
nb::object link_target(nb::handle href, nb::handle source);

// `_handle_h`: nothing for no children, else the children flattened under
// the heading's own tag.
template <class F, class C, class N>
typename F::Items heading(F &f, const C &contents, const N &node) {
    if (no_contents(contents)) return f.items();
    return fold_text(f, contents, node.name(), nb::none(), nb::handle());
}

// `_handle_p`: the tag is always "p"; its node is not read.
template <class F, class C>
typename F::Items paragraph(F &f, const C &contents) {
    if (no_contents(contents)) return f.items();
    return fold_text(f, contents, keys::p.handle(), nb::none(), nb::handle());
}

// `_handle_a`: nothing for no children (the `href` is then not read), else
// the children flattened into a Markdown link to the resolved `href` (an
// absent or empty one resolving as ""), which the link's images carry too.
template <class F, class C, class N>
typename F::Items link(F &f, const C &contents, const N &node) {
    if (no_contents(contents)) return f.items();
    nb::object href = node.attribute(keys::href);
    if (href.is_none() || !truthy(href)) href = nb::borrow(keys::empty.handle());
    nb::object resolved = link_target(href, f.source());
    nb::dict attributes;
    attributes[keys::href] = resolved;
    return fold_text(f, contents, keys::a.handle(), attributes, resolved);
}

// `_handle_list_item`.
template <class F, class C, class N>
typename F::Items list_item(F &f, const C &contents, const N &node) {
    if (no_contents(contents)) return f.items();
    return fold_list_item(f, contents, node.name());
}

// `_handle_list`: "ul" and "ol", also without children.
template <class F, class C, class N>
typename F::Items list(F &f, const C &contents, const N &node) {
    return fold_list(f, contents, node.name());
}

// `_handle_table_item`: the tag and both spans read first, also without
// children.
template <class F, class C, class N>
typename F::Items cell(F &f, const C &contents, const N &node) {
    nb::object tag = node.name();
    nb::object colspan = node.attribute(keys::colspan), rowspan = node.attribute(keys::rowspan);
    return fold_cell(f, contents, tag, colspan, rowspan);
}

// `_handle_table_row`: the tag read first, nothing for no children.
template <class F, class C, class N>
typename F::Items row(F &f, const C &contents, const N &node) {
    nb::object tag = node.name();
    if (no_contents(contents)) return f.items();
    return fold_row(f, contents, tag);
}

// `_handle_table`: its node is not read.
template <class F, class C>
typename F::Items table(F &f, const C &contents) {
    return fold_table(f, contents);
}

// `_handle_other_tag`: the children, the tag put in front of their paths,
// are what it gives.
template <class F, class C, class N>
void other(F &f, const C &contents, const N &node) {
    fold_other(f, contents, node.name());
}

}  // namespace vt::loader::html::flat::folds
