// The flat HTML loader's merger: the elements of a tag's children become the
// elements that stand for the tag. Headings, paragraphs, links, list items,
// lists, table cells, rows and tables fold their children into one element
// each (a table into one per grid); every other tag passes its children on
// with its name added to their tag paths. Image elements survive a fold as
// elements of their own.
//
// The folds are written once, in html_flat_folds.hpp: each handler here runs
// them on its `Element` records (the `Records` form below), and the loader's
// tree walk, its fast road for a page whose every step is the modules' own,
// runs the same folds on its drafts of the elements.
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
#include "vorn_tavrine/loader/html/flat/html_flat_folds.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/element_records.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::html::flat {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.flat.html_flat_merger";

const ModuleHandle this_module{kModule};

// What a host may replace: the module's functions that its own code calls by
// name. Each of the shared steps runs here while it is the module's own and
// is called otherwise; the dispatch and the handlers are always called by
// name, and the loader's tree walk is taken only while all of them are the
// module's own (`merge_handlers_are_own`).
const ModuleStep combine_metadata_step{this_module, "_combine_metadata"};
const ModuleStep flatten_step{this_module, "_flatten_elements"};
const ModuleStep extract_media_step{this_module, "_extract_media_elements"};
const ModuleStep get_handler_step{this_module, "_get_handler"};
const ModuleStep other_tag_step{this_module, "_handle_other_tag"};
// The resolution `_handle_a` calls by name; while it is the utilities' own
// (the module imports it) a link is resolved in place.
const ModuleStep resolve_step{this_module, "resolve_relative_url"};
const ModuleStep handler_steps[] = {{this_module, "_handle_a"},         {this_module, "_handle_p"},
                                    {this_module, "_handle_h"},         {this_module, "_handle_list"},
                                    {this_module, "_handle_list_item"}, {this_module, "_handle_table_item"},
                                    {this_module, "_handle_table_row"}, {this_module, "_handle_table"}};

namespace names {
const Name deepcopy{"deepcopy"}, html_tags{"html_tags"}, extend{"extend"}, append{"append"}, Element{"Element"},
    ElementMetadata{"ElementMetadata"}, source{"source"}, row_item{"row_item"}, rowspan{"rowspan"}, colspan{"colspan"},
    FlatTableUtils{"FlatTableUtils"}, filter_table{"filter_table"}, generate_tables{"generate_tables"},
    raw_table{"raw_table"}, structure{"structure"}, find_and_update_table_media{"find_and_update_table_media"},
    _handle_a{"_handle_a"}, _handle_p{"_handle_p"}, _handle_h{"_handle_h"}, _handle_list{"_handle_list"},
    _handle_list_item{"_handle_list_item"}, _handle_table_item{"_handle_table_item"},
    _handle_table_row{"_handle_table_row"}, _handle_table{"_handle_table"}, _handle_other_tag{"_handle_other_tag"},
    _get_handler{"_get_handler"};
}  // namespace names

nb::object tag_of(nb::handle node) { return node_name(node); }
using utils::element_metadata;
using utils::stored_tags_of;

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
    nb::object dumped = model::dump_metadata(element_metadata(element));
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

// ------------------------------------------------------- the records form --

// The merger's elements as the folds of html_flat_folds.hpp take them: each
// an `Element` whose metadata record is read and changed in place, by the
// reader the table builder reads them with (utils/element_records.hpp). The two
// shared steps a handler calls by name, `_flatten_elements` and
// `_extract_media_elements`, run as the folds while they are the module's
// own and are called otherwise, so a host's version sees and changes the
// very records the fold goes on with.
struct Records : utils::ElementRecords {
    struct Builder {
        nb::object utils;
        nb::object metadata;  // the page head's copy that the table's elements start from
    };

    nb::handle html_head;

    explicit Records(nb::handle head) : html_head(head) {}

    void combine(nb::dict &combined, nb::handle e) { fold(combined, e); }

    nb::object source() {
        nb::object source = record::get(html_head, names::source);
        return source.is_valid() ? source : nb::object(nb::str(""));
    }

    nb::object flattened(nb::handle text, nb::dict &combined) {
        lay_head(combined, html_head);
        return new_element(text, metadata_from(combined));
    }

    nb::object new_row(nb::handle tag) {
        nb::object element = new_element(nb::str(""), record::deep_copy(html_head));
        nb::object metadata = element_metadata(element);
        record::set(metadata, names::row_item, nb::list());
        record::set(metadata, names::html_tags, folds::one_tag(tag));
        return element;
    }
    nb::object row_cells(nb::handle row) { return record::get(element_metadata(row), names::row_item); }
    void add_cell(nb::handle cells, nb::handle cell) { cells.attr(names::append)(cell); }

    // `_flatten_elements`: the fold while it is the module's own, a host's otherwise.
    nb::object flatten(nb::handle contents, const folds::Separator &separator) {
        if (flatten_step.is_own()) return folds::flatten(*this, contents, separator);
        return flatten_step.call(contents, html_head, separator.given);
    }

    // `_extract_media_elements`: the fold while it is the module's own, a host's otherwise.
    nb::list extract_media(nb::handle contents, nb::handle parent_tag, nb::handle attributes) {
        if (extract_media_step.is_own()) return folds::extract_media(*this, contents, parent_tag, attributes);
        nb::object found = extract_media_step.call(contents, parent_tag, attributes);
        return is_list(found) ? nb::borrow<nb::list>(found) : to_list(found);
    }

    // The table build: `FlatTableUtils`' own methods, one builder per table tag.
    Builder table_builder() { return {this_module.get().attr(names::FlatTableUtils)(), nb::object()}; }
    std::pair<nb::object, nb::list> filter_table(Builder &b, nb::handle contents) {
        nb::object split = b.utils.attr(names::filter_table)(contents);
        return {vt::item(split, 0), as_list(vt::item(split, 1))};
    }
    nb::object generate_tables(Builder &b, nb::handle rows) { return b.utils.attr(names::generate_tables)(rows); }
    nb::object raw_table(nb::handle grid) { return record::DeepCopier(this_module.attr(names::deepcopy))(grid); }
    nb::object new_table(Builder &b, nb::handle text, nb::handle raw_table) {
        if (!b.metadata.is_valid()) b.metadata = record::deep_copy(html_head);
        nb::object element = new_element(text, b.metadata);
        nb::object metadata = element_metadata(element);
        record::set(metadata, names::html_tags, folds::one_tag(nb::str("table")));
        record::set(metadata, names::raw_table, raw_table);
        for (const Name *name : {&names::row_item, &names::rowspan, &names::colspan})
            if (record::get(metadata, *name).is_valid()) nb::delattr(metadata, *name);
        element.attr(names::structure) = "table";
        return element;
    }
    std::pair<nb::object, nb::list> table_media(Builder &b, nb::handle table, nb::handle elements) {
        nb::object found = b.utils.attr(names::find_and_update_table_media)(table, elements);
        return {vt::item(found, 0), as_list(vt::item(found, 1))};
    }
};

nb::object flatten_elements(nb::handle contents, nb::handle html_head, nb::handle separator) {
    Records records{html_head};
    return folds::flatten(records, contents, folds::Separator(separator));
}

nb::list extract_media_elements(nb::handle contents, nb::handle parent_tag, nb::handle additional_attributes) {
    Records records{nb::handle()};
    return folds::extract_media(records, contents, parent_tag, additional_attributes);
}

// ------------------------------------------------------------- handlers --

// A handler's node: the tag's selector.
struct Selector {
    nb::handle node;
    nb::object name() const { return tag_of(node); }
    nb::object attribute(const Name &name) const { return node_attribute(node, name.c_str()); }
};

nb::list handle_h(nb::handle node, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::heading(records, contents, Selector{node});
}

nb::list handle_p(nb::handle, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::paragraph(records, contents);
}

nb::list handle_a(nb::handle node, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::link(records, contents, Selector{node});
}

nb::list handle_list_item(nb::handle node, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::list_item(records, contents, Selector{node});
}

nb::list handle_list(nb::handle node, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::list(records, contents, Selector{node});
}

nb::list handle_table_item(nb::handle node, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::cell(records, contents, Selector{node});
}

nb::list handle_table_row(nb::handle node, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::row(records, contents, Selector{node});
}

nb::list handle_table(nb::handle, nb::handle contents, nb::handle html_head) {
    Records records{html_head};
    return folds::table(records, contents);
}

// ------------------------------------------------------------ dispatching --

// The loader's walk does this itself for the tags it streams (`pass_through`).
nb::list handle_other_tag(nb::handle node, nb::handle contents, nb::handle) {
    Records records{nb::handle()};
    folds::other(records, contents, Selector{node});
    return nb::borrow<nb::list>(contents);
}

// The name of the handler that `_get_handler` gives a tag of its table; none
// for any other str and for None.
const Name *handler_name(nb::handle tag) {
    if (!is_str(tag)) return nullptr;
    std::string storage;
    switch (folds::fold_of_name(utf8_view(tag, storage))) {
        case folds::Fold::link: return &names::_handle_a;
        case folds::Fold::paragraph: return &names::_handle_p;
        case folds::Fold::heading: return &names::_handle_h;
        case folds::Fold::list: return &names::_handle_list;
        case folds::Fold::list_item: return &names::_handle_list_item;
        case folds::Fold::cell: return &names::_handle_table_item;
        case folds::Fold::row: return &names::_handle_table_row;
        case folds::Fold::table: return &names::_handle_table;
        case folds::Fold::other: return nullptr;
    }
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

// The plain merge; the loader's tree walk, its fast road, merges its drafts
// with the same folds without calling it.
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

nb::object folds::link_target(nb::handle href, nb::handle source) {
    if (resolve_step.is_own()) return utils::resolve_url(href, source);
    return resolve_step.call(href, source);
}

bool merge_handlers_are_own() {
    if (!get_handler_step.is_own() || !other_tag_step.is_own() || !combine_metadata_step.is_own() ||
        !flatten_step.is_own() || !extract_media_step.is_own())
        return false;
    for (const ModuleStep &step : handler_steps)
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
        nb::object metadata = element_metadata(element);
        nb::object path = record::get(metadata, names::html_tags);
        if (path.is_valid() && !is_exact_list(path)) return false;
        if (!once(metadata) || (path.is_valid() && !once(path))) return false;
    }
    for (nb::handle element : elements) {
        nb::list path = nb::borrow<nb::list>(stored_tags_of(element));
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
    resolve_step.remember(m);
    get_handler_step.remember(m);
    other_tag_step.remember(m);
    flatten_step.remember(m);
    extract_media_step.remember(m);
    for (const ModuleStep &step : handler_steps) step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::flat

VT_MODULE(vt::loader::html::flat::kMergerModule, vt::loader::html::flat::init);
