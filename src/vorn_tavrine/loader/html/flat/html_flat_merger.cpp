// The flat HTML loader's merger: the elements of a tag's children become the
// elements that stand for the tag. Headings, paragraphs, links, list items,
// lists, table cells, rows and tables fold their children into one element
// each (a table into one per grid); every other tag passes its children on
// with its name added to their tag paths. Image elements survive a fold as
// elements of their own.
#include "vorn_tavrine/loader/html/flat/html_flat_merger.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/extras.hpp"
#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/table.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::html::flat {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.flat.html_flat_merger";

const ModuleHandle this_module{kModule};

namespace names {
const Name metadata{"metadata"}, strip{"strip"}, deepcopy{"deepcopy"}, html_tags{"html_tags"}, media{"media"},
    extend{"extend"}, append{"append"}, model_dump{"model_dump"}, Element{"Element"},
    ElementMetadata{"ElementMetadata"}, get{"get"}, text{"text"}, insert{"insert"},
    _flatten_elements{"_flatten_elements"}, _extract_media_elements{"_extract_media_elements"}, href{"href"},
    attrib{"attrib"}, source{"source"}, split{"split"}, join{"join"}, colspan{"colspan"}, rowspan{"rowspan"},
    row_item{"row_item"}, FlatTableUtils{"FlatTableUtils"}, filter_table{"filter_table"},
    generate_tables{"generate_tables"}, pop{"pop"}, raw_table{"raw_table"}, structure{"structure"},
    find_and_update_table_media{"find_and_update_table_media"}, _handle_a{"_handle_a"}, _handle_p{"_handle_p"},
    _handle_h{"_handle_h"}, _handle_list{"_handle_list"}, _handle_list_item{"_handle_list_item"},
    _handle_table_item{"_handle_table_item"}, _handle_table_row{"_handle_table_row"}, _handle_table{"_handle_table"},
    _handle_other_tag{"_handle_other_tag"}, _get_handler{"_get_handler"};
}  // namespace names

const ModuleStep combine_metadata_step{this_module, "_combine_metadata"};
const ModuleStep get_handler_step{this_module, "_get_handler"};
const ModuleStep other_tag_step{this_module, "_handle_other_tag"};
const ModuleStep fold_steps[] = {{this_module, "_handle_a"},         {this_module, "_handle_p"},
                                 {this_module, "_handle_h"},         {this_module, "_handle_list"},
                                 {this_module, "_handle_list_item"}, {this_module, "_handle_table_item"},
                                 {this_module, "_handle_table_row"}, {this_module, "_handle_table"},
                                 {this_module, "_flatten_elements"}, {this_module, "_extract_media_elements"}};

nb::object tag_of(nb::handle node) { return node_name(node); }
nb::object metadata_of(nb::handle element) { return element.attr(names::metadata); }

// The element's tag path, or an empty list when it has none.
nb::object tags_of(nb::handle element) { return record::get_or(metadata_of(element), names::html_tags, nb::list()); }

// The tag path as stored, set to a new empty list first when missing.
nb::object stored_tags(nb::handle element) {
    nb::object metadata = metadata_of(element);
    nb::object tags = record::get(metadata, names::html_tags);
    if (tags.is_valid()) return tags;
    record::set(metadata, names::html_tags, nb::list());
    return record::get(metadata, names::html_tags);
}

nb::object last_tag(nb::handle tags) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(nb::len(tags));
    return n > 0 ? item(tags, n - 1) : nb::object();
}

bool is_image_tags(nb::handle tags) {
    nb::object last = last_tag(tags);
    return last.is_valid() && (str_equals(last, "img") || str_equals(last, "svg"));
}

bool is_image_element(nb::handle element) { return is_image_tags(tags_of(element)); }

// The element's media list when it has one that is not empty.
nb::object media_of(nb::handle element) {
    nb::object media = record::get(metadata_of(element), names::media);
    if (!media.is_valid() || !truthy(media)) return nb::object();
    return media;
}

nb::list one_tag(nb::handle tag) {
    nb::list tags;
    tags.append(tag);
    return tags;
}

// --------------------------------------------------------- metadata fold --

}  // namespace

// Folds one dumped value into the combined mapping in place. The dumped
// values are new containers, so the fold shares nothing with the elements.
// A list of the list type itself is grown directly; any other list through
// its own `append` and `extend`.
void combine_value(nb::dict &combined, nb::handle k, nb::handle new_value) {
    nb::handle existing = dict_value(combined, k);
    if (!existing.is_valid()) {
        combined[k] = new_value;
        return;
    }
    nb::object old = nb::borrow(existing);
    if (is_dict(old) && is_dict(new_value)) {
        nb::borrow<nb::dict>(old).update(new_value);
    } else if (is_list(old) && is_list(new_value)) {
        if (is_exact_list(old)) {
            nb::list target = nb::borrow<nb::list>(old);
            for (nb::handle x : new_value) target.append(x);
        } else {
            old.attr(names::extend)(new_value);
        }
    } else if (is_list(old)) {
        if (is_exact_list(old))
            nb::borrow<nb::list>(old).append(new_value);
        else
            old.attr(names::append)(new_value);
    } else if (is_list(new_value)) {
        nb::list out;
        out.append(old);
        for (nb::handle x : new_value) out.append(x);
        combined[k] = out;
    } else {
        nb::list out;
        out.append(old);
        out.append(new_value);
        combined[k] = out;
    }
}

namespace {

void combine_into(nb::dict &combined, nb::handle element) {
    nb::object dumped = model::dump_metadata(metadata_of(element));
    for (auto [k, v] : nb::borrow<nb::dict>(dumped)) combine_value(combined, k, v);
}

nb::dict combine_metadata(nb::handle combined_metadata, nb::handle content) {
    nb::dict copy = nb::borrow<nb::dict>(record::DeepCopier(this_module.attr(names::deepcopy))(combined_metadata));
    combine_into(copy, content);
    return copy;
}

// `_combine_metadata` as the module holds it now: run in place while it is
// the module's own.
void fold(nb::dict &combined, nb::handle element) {
    if (combine_metadata_step.is_own()) {
        combine_into(combined, element);
        return;
    }
    combined = nb::borrow<nb::dict>(combine_metadata_step.call(combined, element));
}

void lay_head(nb::dict &combined, nb::handle html_head) {
    nb::object dumped = model::dump_metadata(html_head);
    combined.update(dumped);
}

nb::object new_element(nb::handle text, nb::handle metadata) {
    nb::handle m = this_module.get();
    nb::dict kw;
    kw["text"] = text;
    kw["metadata"] = metadata;
    return model::construct_record(m.attr(names::Element), kw);
}

nb::object metadata_from(const nb::dict &fields) {
    return model::construct_record(this_module.get().attr(names::ElementMetadata), fields);
}

// Whether an element is left out because an earlier non-image element of
// the same list already carried its image (the media-id filter of a fold).
bool skipped_by_media(nb::handle element, nb::set &filter_media) {
    nb::object media = media_of(element);
    if (!media.is_valid()) return false;
    nb::object tags = tags_of(element);
    const bool non_image = nb::len(tags) > 0 && !is_image_tags(tags);
    for (nb::handle record : media) {
        nb::object media_id = record.attr(names::get)("media_id");
        if (non_image) {
            filter_media.add(media_id);
        } else if (filter_media.contains(media_id)) {
            return true;
        }
    }
    return false;
}

nb::str strip_text(nb::handle text) { return nb::str(text.attr(names::strip)()); }

nb::object flatten_elements(nb::handle contents, nb::handle html_head, nb::handle separator) {
    nb::dict combined;
    nb::object text = nb::str("");
    nb::set filter_media;
    nb::str newline("\n");
    for (nb::handle content : contents) {
        if (skipped_by_media(content, filter_media)) continue;
        fold(combined, content);
        nb::object content_text = content.attr(names::text);
        nb::object content_tags = tags_of(content);
        nb::object last = last_tag(content_tags);
        if (str_equals(content_text, "\n")) {
            text = strip_text(text) + newline;
        } else if (last.is_valid() && (str_equals(last, "ul") || str_equals(last, "ol"))) {
            text = text + newline + content_text + newline;
        } else {
            text = text + content_text + separator;
        }
    }
    lay_head(combined, html_head);
    return new_element(strip_text(text), metadata_from(combined));
}

nb::list extract_media_elements(nb::handle contents, nb::handle parent_tag, nb::handle additional_attributes) {
    nb::list media_elements;
    nb::set seen;
    for (nb::handle element : contents) {
        if (!is_image_element(element)) continue;
        nb::object media = media_of(element);
        if (!media.is_valid()) continue;
        nb::object media_id = item(media, 0).attr(names::get)("media_id");
        if (media_id.is_none() || !truthy(media_id)) continue;
        if (seen.contains(media_id)) continue;
        seen.add(media_id);
        media_elements.append(element);
    }
    if (nb::len(media_elements) == 0) return nb::list();
    const bool has_parent = !parent_tag.is_none() && truthy(parent_tag);
    const bool has_attributes = !additional_attributes.is_none() && truthy(additional_attributes);
    for (nb::handle element : media_elements) {
        nb::object tags = stored_tags(element);
        if (has_parent) tags.attr(names::insert)(0, parent_tag);
        if (has_attributes)
            for (auto [k, v] : nb::borrow<nb::dict>(additional_attributes)) record::set(metadata_of(element), k, v);
    }
    return media_elements;
}

nb::list first_media_items(nb::handle media_elements) {
    nb::list out;
    for (nb::handle element : media_elements) out.append(item(media_of(element), 0));
    return out;
}

nb::list followed_by(nb::handle first, nb::handle rest) {
    nb::list out;
    out.append(first);
    for (nb::handle e : rest) out.append(e);
    return out;
}

nb::object flatten(nb::handle contents, nb::handle html_head, const char *separator) {
    return this_module.get().attr(names::_flatten_elements)(contents, html_head, separator);
}

nb::object extract_media(nb::handle contents, nb::handle parent_tag, nb::handle attributes) {
    return this_module.get().attr(names::_extract_media_elements)(contents, parent_tag, attributes);
}

// ------------------------------------------------- headings, p and links --

nb::list fold_text(nb::handle contents, nb::handle html_head, nb::handle tag, nb::handle attributes, nb::handle href) {
    nb::object media_elements = extract_media(contents, tag, attributes);
    // Only a tag that holds nothing but images stands for its images alone; a
    // child that merely refers to an image (a link around it) keeps its text.
    bool only_images = true;
    for (nb::handle element : contents)
        if (!is_image_element(element) || !media_of(element).is_valid()) {
            only_images = false;
            break;
        }
    if (only_images) return nb::borrow<nb::list>(media_elements);
    nb::object element = flatten(contents, html_head, " ");
    nb::object metadata = metadata_of(element);
    if (href.is_valid()) {
        element.attr(names::text) = nb::str("[") + element.attr(names::text) + nb::str("](") + href + nb::str(")");
        record::set(metadata, names::href, href);
    }
    record::set(metadata, names::html_tags, one_tag(tag));
    if (nb::len(media_elements) > 0) record::set(metadata, names::media, first_media_items(media_elements));
    return followed_by(element, media_elements);
}

nb::list handle_h(nb::handle node, nb::handle contents, nb::handle html_head) {
    if (nb::len(contents) == 0) return nb::list();
    return fold_text(contents, html_head, tag_of(node), nb::none(), nb::object());
}

nb::list handle_p(nb::handle, nb::handle contents, nb::handle html_head) {
    if (nb::len(contents) == 0) return nb::list();
    return fold_text(contents, html_head, nb::str("p"), nb::none(), nb::object());
}

nb::list handle_a(nb::handle node, nb::handle contents, nb::handle html_head) {
    if (nb::len(contents) == 0) return nb::list();
    nb::object href = node_attribute(node, "href");
    if (href.is_none() || !truthy(href)) href = nb::str("");
    nb::object source = record::get(html_head, names::source);
    nb::object resolved = utils::resolve_url(href, source.is_valid() ? source : nb::object(nb::str("")));
    nb::dict attributes;
    attributes["href"] = resolved;
    return fold_text(contents, html_head, nb::str("a"), attributes, resolved);
}

// ----------------------------------------------------------------- lists --

nb::list handle_list_item(nb::handle node, nb::handle contents, nb::handle html_head) {
    if (nb::len(contents) == 0) return nb::list();
    nb::object current_tag = tag_of(node);
    nb::object element = flatten(contents, html_head, " ");
    record::set(metadata_of(element), names::html_tags, one_tag(current_tag));
    nb::object media_elements = extract_media(contents, current_tag, nb::none());
    if (nb::len(media_elements) > 0) record::set(metadata_of(element), names::media, first_media_items(media_elements));
    return followed_by(element, media_elements);
}

nb::list handle_list(nb::handle node, nb::handle contents, nb::handle html_head) {
    nb::object current_tag = tag_of(node);
    const bool unordered = str_equals(current_tag, "ul");
    std::string combined_text;
    nb::dict combined;
    long index = 1;
    nb::set filter_media;
    for (nb::handle content : contents) {
        if (skipped_by_media(content, filter_media)) continue;
        fold(combined, content);
        std::string point = unordered ? "-" : std::to_string(index++) + ".";
        nb::object parts = content.attr(names::text).attr(names::split)("\n");
        const std::string indent(point.size() + 1, ' ');
        nb::list rewritten;
        Py_ssize_t i = 0;
        for (nb::handle part : parts) {
            rewritten.append(i++ == 0 ? nb::borrow(part) : nb::object(vt::str(indent) + part));
        }
        nb::object new_text = nb::str("\n").attr(names::join)(rewritten);
        content.attr(names::text) = new_text;
        combined_text += point + " " + to_utf8(new_text) + "\n";
    }
    lay_head(combined, html_head);
    nb::object element = new_element(strip_text(vt::str(combined_text)), metadata_from(combined));
    record::set(metadata_of(element), names::html_tags, one_tag(current_tag));
    nb::object media_elements = extract_media(contents, current_tag, nb::none());
    if (nb::len(media_elements) > 0) record::set(metadata_of(element), names::media, first_media_items(media_elements));
    return followed_by(element, media_elements);
}

// ---------------------------------------------------------------- tables --

nb::list handle_table_item(nb::handle node, nb::handle contents, nb::handle html_head) {
    nb::object current_tag = tag_of(node);
    nb::object colspan = node_attribute(node, "colspan"), rowspan = node_attribute(node, "rowspan");
    nb::object element = flatten(contents, html_head, "\n");
    nb::object metadata = metadata_of(element);
    record::set(metadata, names::html_tags, one_tag(current_tag));
    if (!colspan.is_none() && truthy(colspan)) record::set(metadata, names::colspan, colspan);
    if (!rowspan.is_none() && truthy(rowspan)) record::set(metadata, names::rowspan, rowspan);
    nb::object media_elements = extract_media(contents, nb::none(), nb::none());
    if (nb::len(media_elements) > 0) record::set(metadata, names::media, first_media_items(media_elements));
    return followed_by(element, media_elements);
}

nb::list handle_table_row(nb::handle node, nb::handle contents, nb::handle html_head) {
    nb::object current_tag = tag_of(node);
    if (nb::len(contents) == 0) return nb::list();
    nb::object element = new_element(nb::str(""), record::deep_copy(html_head));
    nb::object metadata = metadata_of(element);
    record::set(metadata, names::row_item, nb::list());
    record::set(metadata, names::html_tags, one_tag(current_tag));
    nb::object row_item = record::get(metadata, names::row_item);
    for (nb::handle child : contents) {
        nb::object last = last_tag(tags_of(child));
        if (last.is_valid() && (str_equals(last, "td") || str_equals(last, "th"))) row_item.attr(names::append)(child);
    }
    nb::object media_elements = extract_media(contents, nb::none(), nb::none());
    if (nb::len(media_elements) > 0) record::set(metadata, names::media, first_media_items(media_elements));
    return followed_by(element, media_elements);
}

// The grid as a pipe table through the shared table renderer: the first row
// heads the columns and every cell keeps its text.
nb::str pipe_table(nb::handle rows, nb::handle headers) { return table::rows_to_markdown_with_headers(rows, headers); }

nb::list handle_table(nb::handle, nb::handle contents, nb::handle html_head) {
    nb::handle m = this_module.get();
    nb::object table_utils = m.attr(names::FlatTableUtils)();
    nb::object split = table_utils.attr(names::filter_table)(contents);
    nb::object rows = item(split, 0);
    nb::list filtered = as_list(item(split, 1));
    nb::object tables = table_utils.attr(names::generate_tables)(rows);
    nb::list table_elements;
    nb::object metadata = record::deep_copy(html_head);
    for (nb::handle table : tables) {
        nb::object raw_table = record::DeepCopier(this_module.attr(names::deepcopy))(table);
        nb::object headers = table.attr(names::pop)(0);
        nb::object element = new_element(pipe_table(table, headers), metadata);
        nb::object element_metadata = metadata_of(element);
        record::set(element_metadata, names::html_tags, one_tag(nb::str("table")));
        record::set(element_metadata, names::raw_table, raw_table);
        for (const Name *name : {&names::row_item, &names::rowspan, &names::colspan})
            if (record::get(element_metadata, *name).is_valid()) nb::delattr(element_metadata, *name);
        element.attr(names::structure) = "table";
        nb::object found = table_utils.attr(names::find_and_update_table_media)(element, filtered);
        nb::object table_element = item(found, 0);
        nb::object images = item(found, 1);
        nb::list remaining;
        for (nb::handle e : filtered) {
            if (!holds_element(images, e)) remaining.append(e);
        }
        filtered = remaining;
        table_elements.append(table_element);
        for (nb::handle image : images) table_elements.append(image);
    }
    for (nb::handle e : filtered) table_elements.append(e);
    return table_elements;
}

// ------------------------------------------------------------ dispatching --

nb::list handle_other_tag(nb::handle node, nb::handle contents, nb::handle) {
    nb::object current_tag = tag_of(node);
    for (nb::handle element : contents) stored_tags(element).attr(names::insert)(0, current_tag);
    return nb::borrow<nb::list>(contents);
}

// The name of the handler that `_get_handler` gives a tag of its table; none
// for any other str and for None.
const Name *handler_name(nb::handle tag) {
    static const std::pair<const char *, const Name *> table[] = {
        {"a", &names::_handle_a},           {"p", &names::_handle_p},          {"h1", &names::_handle_h},
        {"h2", &names::_handle_h},          {"h3", &names::_handle_h},         {"h4", &names::_handle_h},
        {"h5", &names::_handle_h},          {"h6", &names::_handle_h},         {"ul", &names::_handle_list},
        {"ol", &names::_handle_list},       {"li", &names::_handle_list_item}, {"td", &names::_handle_table_item},
        {"th", &names::_handle_table_item}, {"tr", &names::_handle_table_row}, {"table", &names::_handle_table}};
    if (!is_str(tag)) return nullptr;
    for (const auto &[key, name] : table)
        if (str_equals(tag, key)) return name;
    return nullptr;
}

nb::object get_handler(nb::handle tag) {
    nb::handle m = this_module.get();
    // A str or None is looked up by name; any other tag in the table itself,
    // as a mapping lookup would.
    if (tag.is_none() || is_exact_str(tag)) {
        const Name *name = handler_name(tag);
        return m.attr(name != nullptr ? *name : names::_handle_other_tag);
    }
    nb::dict table;
    table["a"] = m.attr(names::_handle_a);
    table["p"] = m.attr(names::_handle_p);
    for (const char *h : {"h1", "h2", "h3", "h4", "h5", "h6"}) table[h] = m.attr(names::_handle_h);
    table["ul"] = m.attr(names::_handle_list);
    table["ol"] = m.attr(names::_handle_list);
    table["li"] = m.attr(names::_handle_list_item);
    table["td"] = m.attr(names::_handle_table_item);
    table["th"] = m.attr(names::_handle_table_item);
    table["tr"] = m.attr(names::_handle_table_row);
    table["table"] = m.attr(names::_handle_table);
    // An unhashable tag fails as a mapping lookup does.
    nb::handle v = dict_value(table, tag);
    return v.is_valid() ? nb::borrow(v) : nb::object(m.attr(names::_handle_other_tag));
}

}  // namespace

nb::object merge_html_elements(nb::handle node, nb::handle contents, nb::handle html_head) {
    nb::object handler = this_module.get().attr(names::_get_handler)(tag_of(node));
    return handler(node, contents, html_head);
}

std::optional<nb::object> pass_through_tag(nb::handle node) {
    if (!get_handler_step.is_own() || !other_tag_step.is_own()) return std::nullopt;
    nb::object tag;
    try {
        tag = tag_of(node);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return std::nullopt;
    }
    // Anything but a str or None is left to the merge (an unhashable tag
    // fails there).
    if (!tag.is_none() && !is_str(tag)) return std::nullopt;
    const Name *name = handler_name(tag);
    if (name != nullptr && !nb::object(this_module.get().attr(*name)).is(other_tag_step.get())) return std::nullopt;
    return tag;
}

bool merge_handlers_are_own() {
    if (!get_handler_step.is_own() || !other_tag_step.is_own() || !combine_metadata_step.is_own()) return false;
    for (const ModuleStep &step : fold_steps)
        if (!step.is_own()) return false;
    return true;
}

bool pass_through(nb::handle elements, const std::vector<nb::object> &tags) {
    static constinit const LazyObject element_class;
    const nb::handle element_type = element_class.get([] { return vt::model::element_class(); });
    // Two elements sharing a metadata record or a tag path would each get
    // the tags, in another order than tag after tag.
    std::vector<PyObject *> seen;
    auto once = [&](nb::handle object) {
        if (std::find(seen.begin(), seen.end(), object.ptr()) != seen.end()) return false;
        seen.push_back(object.ptr());
        return true;
    };
    for (nb::handle element : elements) {
        if (Py_TYPE(element.ptr()) != reinterpret_cast<PyTypeObject *>(element_type.ptr())) return false;
        nb::object metadata = metadata_of(element);
        nb::object path = record::get(metadata, names::html_tags);
        if (path.is_valid() && !is_exact_list(path)) return false;
        if (!once(metadata) || (path.is_valid() && !once(path))) return false;
    }
    for (nb::handle element : elements) {
        nb::list path = nb::borrow<nb::list>(stored_tags(element));
        for (size_t i = tags.size(); i-- > 0;) path.insert(0, tags[i]);
    }
    return true;
}

namespace {

void init(nb::module_ &m) {
    vt::bind_names(m, "copy", {"deepcopy"});
    vt::bind_names_lazily(m, "parsel", {"Selector", "SelectorList"});
    vt::bind_names_lazily(m, "tabulate", {"tabulate"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.flat_table_utils", {"FlatTableUtils"});
    vt::bind_names(m, vt::loader::html::utils::kHtmlUtilsModule, {"resolve_relative_url"});
    m.attr("Element") = vt::model::element_class();
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    vt::bind_names(m, "vorn_tavrine.utils.html_constants", {"ContentDataKeys", "HTMLTags", "ItemDataKeys"});

    m.def("merge_html_elements", &merge_html_elements, nb::arg("content_selector").none(), nb::arg("contents"),
          nb::arg("html_head"),
          nb::sig("def merge_html_elements(content_selector: Selector | SelectorList, contents: list[Element], "
                  "html_head: ElementMetadata) -> list[Element]"),
          "The elements that stand for a tag, made from its children's elements by the tag's handler.");
    m.def("_get_handler", &get_handler, nb::arg("tag").none());
    m.def("_handle_other_tag", &handle_other_tag, nb::arg("content_selector").none(), nb::arg("contents"),
          nb::arg("_").none());
    m.def("_flatten_elements", &flatten_elements, nb::arg("contents"), nb::arg("html_head"),
          nb::arg("separator") = " ");
    m.def("_combine_metadata", &combine_metadata, nb::arg("combined_metadata"), nb::arg("content"));
    m.def("_extract_media_elements", &extract_media_elements, nb::arg("contents"),
          nb::arg("parent_tag").none() = nb::none(), nb::arg("additional_attributes").none() = nb::none());
    m.def("_handle_h", &handle_h, nb::arg("content_selector").none(), nb::arg("contents"), nb::arg("html_head"));
    m.def("_handle_p", &handle_p, nb::arg("_").none(), nb::arg("contents"), nb::arg("html_head"));
    m.def("_handle_a", &handle_a, nb::arg("content_selector").none(), nb::arg("contents"), nb::arg("html_head"));
    m.def("_handle_list_item", &handle_list_item, nb::arg("content_selector").none(), nb::arg("contents"),
          nb::arg("html_head"));
    m.def("_handle_list", &handle_list, nb::arg("content_selector").none(), nb::arg("contents"), nb::arg("html_head"));
    m.def("_handle_table_item", &handle_table_item, nb::arg("content_selector").none(), nb::arg("contents"),
          nb::arg("html_head"));
    m.def("_handle_table_row", &handle_table_row, nb::arg("content_selector").none(), nb::arg("contents"),
          nb::arg("html_head"));
    m.def("_handle_table", &handle_table, nb::arg("_").none(), nb::arg("contents"), nb::arg("html_head"));
    combine_metadata_step.remember(m);
    get_handler_step.remember(m);
    other_tag_step.remember(m);
    for (const ModuleStep &step : fold_steps) step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::flat

VT_MODULE(vt::loader::html::flat::kMergerModule, vt::loader::html::flat::init);
