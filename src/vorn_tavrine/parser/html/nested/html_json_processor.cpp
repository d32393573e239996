// `HTMLJsonProcessor`: walks the nested node tree of one web page depth first
// into a flat list of elements: the page-title element, then one element per
// text run, media node and table block, numbered in emission order. Each
// element's metadata records the context it stood in (link, enclosing lists
// and item numbers, formatting tags, list and paragraph group ids, and the id
// of the element it continues). A page yields all of its elements or none.
//
// The walk calls its operations through the instance, so a subclass or a
// patched operation takes part in it. The table width list is worked on as a
// copy: the loader output given to the processor is never changed. A table
// node whose table could not be built is left out (and logged) rather than
// failing the page.
//
// While every operation of the walk is the class's own, the walk runs here
// directly: each node's element is the walk's own record of its text,
// structure and metadata keys (a child starts from its parent's record, and
// a key the walk changes gets a new value, so no value is changed in place),
// and only an emitted element gets a metadata record, a deep copy of its
// own: the elements are those the walk through the operations gives. For the
// parser, the direct walk may make each element's mapping (its dump) instead
// of the record.
#include "vorn_tavrine/parser/html/nested/html_json_processor.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/random.h>
#include <utility>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/parser/html/nested/nested_element.hpp"

namespace vt::parser::html::nested {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.html.nested.html_json_processor";
const ModuleHandle this_module{kModule};

namespace names {
const Name tag{"tag"}, content{"content"}, href{"href"}, src{"src"}, alt{"alt"}, metadata{"metadata"}, title{"title"},
    source{"source"}, text{"text"}, structure{"structure"}, element_id{"element_id"},
    processor_result{"processor_result"}, logger{"logger"}, link{"link"}, list_type{"list_type"}, group_id{"group_id"},
    index{"index"}, is_list_first_item{"is_list_first_item"}, combine_prev{"combine_prev"}, line_break{"line_break"},
    formats{"formats"}, parent_id{"parent_id"}, list_number{"list_number"}, to_element{"to_element"},
    table_content{"table_content"}, table_meta{"table_meta"}, table_row_type{"table_row_type"},
    max_char_count_per_column{"max_char_count_per_column"}, ljust{"ljust"}, add_title_element{"add_title_element"},
    extract_data{"extract_data"}, handle_table_data{"handle_table_data"}, handle_media_data{"handle_media_data"},
    handle_string_content{"handle_string_content"}, handle_other_cases{"handle_other_cases"},
    handle_current_tag{"handle_current_tag"}, handle_content{"handle_content"}, add_result{"add_result"},
    add_link{"add_link"}, add_index{"add_index"}, handle_media{"handle_media"}, handle_table{"handle_table"},
    print_row{"print_row"}, print_table_separator{"print_table_separator"}, get_structure{"get_structure"},
    exc_info{"exc_info"}, info{"info"}, error{"error"}, warning{"warning"}, pydantic_extra{"__pydantic_extra__"},
    pydantic_fields_set{"__pydantic_fields_set__"};
}  // namespace names
const Name kSourceType{"source_type"}, kLoadedDatetime{"loaded_datetime"};

// The operations the walk calls through the instance, and the module names
// its elements are made with: the walk runs directly while all are our own.
const Step add_title_element_step{"add_title_element"}, extract_data_step{"extract_data"},
    handle_table_data_step{"handle_table_data"}, handle_media_data_step{"handle_media_data"},
    handle_string_content_step{"handle_string_content"}, handle_other_cases_step{"handle_other_cases"},
    handle_current_tag_step{"handle_current_tag"}, handle_content_step{"handle_content"}, add_result_step{"add_result"},
    add_link_step{"add_link"}, add_index_step{"add_index"}, handle_media_step{"handle_media"},
    handle_table_step{"handle_table"}, print_row_step{"print_row"}, print_table_separator_step{"print_table_separator"};
const Step *const kWalkSteps[] = {&add_title_element_step,
                                  &extract_data_step,
                                  &handle_table_data_step,
                                  &handle_media_data_step,
                                  &handle_string_content_step,
                                  &handle_other_cases_step,
                                  &handle_current_tag_step,
                                  &handle_content_step,
                                  &add_result_step,
                                  &add_link_step,
                                  &add_index_step,
                                  &handle_media_step,
                                  &handle_table_step,
                                  &print_row_step,
                                  &print_table_separator_step};
const Step process_item_step{"process_item"};
const ModuleStep nested_element_name{this_module, "NestedElement"};
const ModuleStep to_element_name{this_module, "NestedElement.to_element"};
const ModuleStep deepcopy_name{this_module, "deepcopy"};
// The group ids' module: `uuid.uuid4` reads its bytes through `uuid.os.urandom`.
const ModuleHandle uuid_module{"uuid"};
const Name uuid4_name{"uuid4"}, os_name{"os"}, urandom_name{"urandom"};

bool tag_is(nb::handle tag, const char *name) { return str_equals(tag, name); }

nb::object new_element(nb::handle text, nb::handle structure, nb::handle metadata) {
    nb::dict fields;
    fields[names::text.handle()] = text;
    fields[names::structure.handle()] = structure;
    fields[names::metadata.handle()] = metadata;
    return call_kw(this_module.attr("NestedElement"), fields);
}

nb::object md(nb::handle data) { return data.attr(names::metadata); }

bool carries(nb::handle data, const Name &key) { return record::present(record::get(md(data), key)); }

void remove_key(nb::handle data, const Name &key) {
    nb::object metadata = md(data);
    if (record::get(metadata, key).is_valid()) nb::delattr(metadata, key);
}

// Appends to a list-valued walk key (a new list: nothing is changed in place).
void append_to(nb::handle data, const Name &key, nb::handle value) {
    nb::object metadata = md(data);
    nb::object current = record::get(metadata, key);
    nb::list updated = record::present(current) ? to_list(current) : nb::list();
    updated.append(value);
    record::set(metadata, key, updated);
}

nb::object first_metadata(nb::handle item) { return get_item(vt::item(item, 0), names::metadata.handle(), nb::none()); }

nb::str new_uuid() { return nb::str(uuid_module.attr(uuid4_name)()); }

// ------------------------------------------------------------------ walk --

void init_processor(nb::handle self) {
    nb::handle cls(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())));
    nb::setattr(self, names::logger, this_module.attr("LoggerManager")().attr("get_logger")(cls.attr("__name__")));
    nb::setattr(self, names::element_id, nb::int_(1));
    nb::setattr(self, names::processor_result, nb::list());
}

void walk_nodes(nb::handle self, nb::handle item, nb::handle page, nb::list *mappings);

// `process_item`; with `mappings`, the walk may make its elements as their
// mappings into that list instead of into `processor_result` (the title
// element stays a record there).
nb::object process(nb::handle self, nb::handle item, nb::list *mappings) {
    nb::list result;
    nb::setattr(self, names::element_id, nb::int_(1));
    nb::setattr(self, names::processor_result, nb::list());
    // An item without a length (an iterator) is walked as it comes.
    try {
        if (length(item) == 0) return result;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
    }
    try {
        self.attr(names::add_title_element)(item);
        nb::object page = first_metadata(item);
        walk_nodes(self, item, page, mappings);
        return self.attr(names::processor_result);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object error = nb::borrow(e.value());
        std::string source = "unknown source";
        try {
            source = plain_text(subscript(first_metadata(item), names::source));
        } catch (nb::python_error &inner) {
            if (!is_ordinary_error(inner)) throw;
        }
        self.attr(names::logger)
            .attr(names::error)(
                str(cat(to_utf8(this_module.attr("ErrorMessage").attr("ERROR_FAILED_TO_PROCESS_ITEM")), " ", source)),
                nb::arg("exc_info") = error);
        if (mappings) *mappings = nb::list();
        return result;
    }
}

nb::object process_item(nb::handle self, nb::handle item) { return process(self, item, nullptr); }

void add_title_element(nb::handle self, nb::handle item) {
    try {
        nb::object page = first_metadata(item);
        nb::object title = subscript(page, names::title);
        self.attr(names::add_result)(new_element(title, nb::str("title"), page));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        self.attr(names::logger).attr(names::info)("Failed to add title element");
    }
}

void extract_data(nb::handle self, nb::handle current, nb::handle data) {
    nb::object tag = subscript(current, names::tag);
    if (tag_is(tag, "table")) {
        self.attr(names::handle_table_data)(current, data);
    } else if (contains(this_module.attr("HTMLTags").attr("MEDIA_TAGS"), tag)) {
        self.attr(names::handle_media_data)(current, data);
    } else if (PyUnicode_Check(subscript(current, names::content).ptr())) {
        self.attr(names::handle_string_content)(current, data);
    } else {
        self.attr(names::handle_other_cases)(current, data);
    }
}

void handle_string_content(nb::handle self, nb::handle current, nb::handle data) {
    if (!truthy(data.attr(names::structure))) nb::setattr(data, names::structure, this_module.attr("PARAGRAPH"));
    nb::setattr(data, names::text, subscript(current, names::content));
    nb::object d = self.attr(names::add_link)(data);
    d = self.attr(names::add_index)(d);
    self.attr(names::add_result)(d);
}

void handle_other_cases(nb::handle self, nb::handle current, nb::handle data) {
    nb::object pair = self.attr(names::handle_current_tag)(current, data);
    self.attr(names::handle_content)(current, item(pair, 0), item(pair, 1));
}

nb::tuple handle_current_tag(nb::handle self, nb::handle current, nb::handle data) {
    nb::dict args;
    nb::object tag = subscript(current, names::tag);
    nb::object structure = this_module.attr("Structure").attr(names::get_structure)(tag);
    if (!structure.is_none() && truthy(structure) && !truthy(data.attr(names::structure)))
        nb::setattr(data, names::structure, structure);
    if (tag_is(tag, "ul") || tag_is(tag, "ol")) {
        append_to(data, names::list_type, tag);
        append_to(data, names::group_id, new_uuid());
        args[names::list_number.handle()] = 1;
    } else if (tag_is(tag, "p") && length(subscript(current, names::content)) > 1) {
        append_to(data, names::group_id, new_uuid());
    } else if (tag_is(tag, "a")) {
        record::set(md(data), names::link, get_item(current, names::href.handle(), nb::none()));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::make_tuple(nb::borrow(data), args);
}

void handle_content(nb::handle self, nb::handle current, nb::handle data, nb::handle args) {
    nb::object tag = subscript(current, names::tag);
    bool in_li = tag_is(tag, "li");
    bool li_or_p = in_li || tag_is(tag, "p");
    nb::object children = subscript(current, names::content);
    nb::object deepcopy = this_module.attr("deepcopy");
    nb::object formatting = this_module.attr("FORMATTING_TAGS");
    nb::object previous_tag;
    Py_ssize_t i = 0;
    for (nb::handle child : children) {
        nb::object copy = deepcopy(data);
        nb::object child_tag = subscript(child, names::tag);
        nb::object number = get_item(args, names::list_number.handle(), nb::none());
        if (!number.is_none()) {
            if (tag_is(child_tag, "li")) {
                append_to(copy, names::index, number);
                set_item(args, names::list_number, number + nb::int_(1));
            } else {
                record::set(md(copy), names::combine_prev, nb::bool_(true));
            }
        }
        if (tag_is(child_tag, "br")) {
            previous_tag = child_tag;
            ++i;
            continue;
        }
        if (i == 0 && in_li) record::set(md(copy), names::is_list_first_item, nb::bool_(true));
        if (li_or_p && i != 0) record::set(md(copy), names::combine_prev, nb::bool_(true));
        if (i != 0 && carries(copy, names::is_list_first_item)) {
            remove_key(copy, names::is_list_first_item);
            record::set(md(copy), names::combine_prev, nb::bool_(true));
        }
        if (is_str(child_tag) && contains(formatting, child_tag)) append_to(copy, names::formats, child_tag);
        if (i > 0 && previous_tag.is_valid() && tag_is(previous_tag, "br")) {
            nb::object groups = record::get(md(copy), names::group_id);
            if (record::get(md(copy), names::list_type).is_valid()) {
                record::set(md(copy), names::line_break, nb::bool_(true));
            } else if (record::present(groups) && length(groups) > 0) {
                // All but the last group.
                nb::list kept = to_list(groups);
                record::set(md(copy), names::group_id, slice(kept, 0, length(kept) - 1));
            } else {
                remove_key(copy, names::combine_prev);
            }
        }
        previous_tag = child_tag;
        self.attr(names::extract_data)(child, copy);
        ++i;
    }
}

void add_result(nb::handle self, nb::handle data) {
    nb::object metadata = md(data);
    nb::object next = self.attr(names::element_id);
    if (record::present(record::get(metadata, names::combine_prev))) {
        record::set(metadata, names::parent_id, next - nb::int_(1));
        nb::delattr(metadata, names::combine_prev);
    }
    if (record::present(record::get(metadata, names::line_break))) {
        nb::delattr(metadata, names::line_break);
        nb::setattr(data, names::text, nb::str("\n") + nb::str(data.attr(names::text)));
    }
    nb::setattr(data, names::element_id, next);
    nb::setattr(self, names::element_id, next + nb::int_(1));
    nb::list results = nb::borrow<nb::list>(self.attr(names::processor_result));
    results.append(data.attr(names::to_element)());
}

nb::object add_link(nb::handle, nb::handle data) {
    nb::object link = record::get(md(data), names::link);
    if (record::present(link))
        nb::setattr(data, names::text, str(cat("[", to_utf8(data.attr(names::text)), "](", plain_text(link), ")")));
    return nb::borrow(data);
}

// ---------------------------------------------------- lists, media, tables --

nb::object add_index(nb::handle, nb::handle data) {
    nb::object metadata = md(data);
    nb::object index = record::get(metadata, names::index);
    nb::object list_type = record::get(metadata, names::list_type);
    nb::object first = record::get(metadata, names::is_list_first_item);
    if (!record::present(index) || !record::present(list_type) || !record::present(first)) return nb::borrow(data);
    const Py_ssize_t depth = length(index);
    std::string prefix;
    std::string spacing = to_utf8(this_module.attr("SPACING"));
    for (Py_ssize_t k = 1; k < depth; ++k) prefix += spacing;
    nb::object last_type = item(list_type, length(list_type) - 1);
    if (tag_is(last_type, "ol"))
        prefix += plain_text(item(index, depth - 1)) + ".";
    else
        prefix += "-";
    nb::setattr(data, names::text, str(cat(prefix, " ", to_utf8(data.attr(names::text)))));
    return nb::borrow(data);
}

// The text of a media element with tag `tag`: its alt text in brackets, if
// any, then its source in parentheses (an SVG's content, the first source
// of an audio or video element that has one, else its `src`; the unknown
// source message without any).
nb::object media_text(nb::handle current, nb::handle tag) {
    nb::object source = get_item(current, names::src.handle(), nb::none());
    std::string alt;
    if (has_key(current, names::alt.c_str())) alt = cat("[alt ", plain_text(subscript(current, names::alt)), "]");
    if (tag_is(tag, "svg")) {
        source = subscript(current, names::content);
    } else if (tag_is(tag, "audio") || tag_is(tag, "video")) {
        nb::object content = get_item(current, names::content.handle(), nb::none());
        if (!content.is_none()) source = get_item(item(content, 0), names::src.handle(), nb::none());
    }
    std::string text =
        source.is_none() ? to_utf8(this_module.attr("ErrorMessage").attr("ERROR_UNKNOWN_SOURCE")) : plain_text(source);
    return str(cat(alt, "(", text, ")"));
}

nb::object handle_media(nb::handle, nb::handle current, nb::handle data) {
    nb::object tag = subscript(current, names::tag);
    nb::object structure = this_module.attr("Structure").attr(names::get_structure)(tag);
    nb::setattr(data, names::structure, structure.is_none() ? this_module.attr("PARAGRAPH") : structure);
    nb::setattr(data, names::text, media_text(current, tag));
    return nb::borrow(data);
}

void handle_media_data(nb::handle self, nb::handle current, nb::handle data) {
    nb::object d = self.attr(names::handle_media)(current, data);
    d = self.attr(names::add_link)(d);
    d = self.attr(names::add_index)(d);
    self.attr(names::add_result)(d);
}

std::string cell_text(nb::handle cell) {
    if (!is_str(cell)) raise(PyExc_TypeError, cat("table cell is not a string: ", quoted(cell)));
    return to_utf8(cell);
}

// One row line: the cells filled to their widths.
std::string row_line(nb::handle row, nb::handle col_size) {
    nb::list widths = col_size.is_none() ? nb::list() : as_list(col_size);
    std::string line = "|";
    Py_ssize_t i = 0;
    for (nb::handle cell : row) {
        if (i > 0) line += "|";
        cell_text(cell);
        nb::object filled =
            i < (Py_ssize_t)nb::len(widths) ? nb::borrow(cell).attr(names::ljust)(widths[i]) : nb::borrow(cell);
        line += cat(" ", to_utf8(filled), " ");
        ++i;
    }
    line += "|\n";
    return line;
}

nb::str print_row(nb::handle, nb::handle row, nb::handle col_size) { return str(row_line(row, col_size)); }

std::string separator_line(nb::handle row) {
    std::string line = "|";
    bool first = true;
    for (nb::handle width : row) {
        if (!first) line += "|";
        first = false;
        long long w = nb::cast<long long>(width);
        line.append(static_cast<size_t>(w + 2 > 0 ? w + 2 : 0), '-');
    }
    line += "|\n";
    return line;
}

nb::str print_table_separator(nb::handle, nb::handle row) { return str(separator_line(row)); }

// The texts of a table node's blocks, in order, each handed to `block` with
// whether it is the last: `row_of(row, widths)` and `separator(widths)` give
// the lines.
template <class Row, class Separator, class Block>
void table_blocks(nb::handle current, Row &&row_of, Separator &&separator, Block &&block) {
    nb::object table = item(subscript(current, names::content), 0);
    nb::object rows = subscript(table, names::table_content);
    nb::object meta = subscript(table, names::table_meta);
    nb::object types = subscript(meta, names::table_row_type);
    // worked on as a copy: the loader's width list stays as it was given
    nb::list widths = to_list(subscript(meta, names::max_char_count_per_column));
    nb::list footers;
    std::string text;
    nb::object previous;
    Py_ssize_t i = 0;
    for (nb::handle type : types) {
        nb::object row = item(rows, i);
        if (i == 0 && !tag_is(type, "header")) {
            nb::list labels;
            Py_ssize_t p = 0;
            for (nb::handle cell : row) {
                (void)cell;
                std::string label = cat("Data ", std::to_string(p + 1));
                if (p >= (Py_ssize_t)nb::len(widths)) raise(PyExc_IndexError, "list index out of range");
                if (nb::cast<long long>(widths[p]) < (long long)label.size()) widths[p] = nb::int_(label.size());
                labels.append(str(label));
                ++p;
            }
            text += row_of(labels, widths);
            text += separator(widths);
        }
        if (i > 0 && tag_is(type, "header") && !tag_is(previous, "header")) {
            for (nb::handle footer : footers) text += row_of(footer, widths);
            block(std::move(text), false);
            text.clear();
        }
        if (i > 0 && (tag_is(type, "body") || tag_is(type, "footer")) && tag_is(previous, "header"))
            text += separator(widths);
        if (tag_is(type, "footer"))
            footers.append(row);
        else
            text += row_of(row, widths);
        previous = nb::borrow(type);
        ++i;
    }
    for (nb::handle footer : footers) text += row_of(footer, widths);
    block(std::move(text), true);
}

nb::list handle_table(nb::handle self, nb::handle current, nb::handle data) {
    nb::setattr(data, names::structure, this_module.attr("TABLE"));
    nb::object deepcopy = this_module.attr("deepcopy");
    nb::object row_of = self.attr(names::print_row), separator = self.attr(names::print_table_separator);
    nb::list blocks;
    // Every block but the last is a deep copy of the element as it is when
    // the block ends; the last is the element itself.
    table_blocks(
        current, [&](nb::handle row, nb::handle widths) { return to_utf8(row_of(row, widths)); },
        [&](nb::handle widths) { return to_utf8(separator(widths)); },
        [&](std::string &&text, bool last) {
            nb::object block = last ? nb::borrow(data) : nb::object(deepcopy(data));
            nb::setattr(block, names::text, str(text));
            blocks.append(block);
        });
    return blocks;
}

// Whether the node holds a table the builder made: a first content entry
// with its rows and both lists of its meta mapping.
bool table_was_built(nb::handle current) {
    nb::object content = get_item(current, names::content.handle(), nb::none());
    if (!PyList_Check(content.ptr()) || PyList_GET_SIZE(content.ptr()) == 0) return false;
    nb::handle table = PyList_GET_ITEM(content.ptr(), 0);
    if (!PyDict_Check(table.ptr())) return false;
    nb::object meta = get_item(table, names::table_meta.handle(), nb::none());
    return has_key(table, names::table_content.c_str()) && PyDict_Check(meta.ptr()) &&
           has_key(meta, names::table_row_type.c_str()) && has_key(meta, names::max_char_count_per_column.c_str());
}

void handle_table_data(nb::handle self, nb::handle current, nb::handle data) {
    if (!table_was_built(current)) {
        self.attr(names::logger).attr(names::warning)("Skipped a table that could not be built");
        return;
    }
    nb::object blocks = self.attr(names::handle_table)(current, data);
    nb::object add = self.attr(names::add_result);
    for (nb::handle block : blocks) add(block);
}

// ---------------------------------------------------------- direct walk --

// The walk keys, as bits of the walk's record of the keys it has set.
enum WalkKey : unsigned {
    kLink,
    kListType,
    kGroupId,
    kIndex,
    kIsListFirstItem,
    kCombinePrev,
    kLineBreak,
    kFormats,
    kParentId,
    kWalkKeyCount
};

const Name *const kWalkKeyNames[kWalkKeyCount] = {
    &names::link,         &names::list_type,  &names::group_id, &names::index,    &names::is_list_first_item,
    &names::combine_prev, &names::line_break, &names::formats,  &names::parent_id};

// One element of the walk as the walk keeps it: its structure and its
// metadata's extra keys in their order (the values are shared between a
// parent and its children: a key the walk changes gets a new value), and
// which walk keys were ever set on it (the record's set fields).
struct Record {
    nb::object structure;
    std::vector<std::pair<nb::object, nb::object>> extra;
    unsigned set_keys = 0;

    nb::object get(WalkKey key) const {
        PyObject *name = kWalkKeyNames[key]->ptr();
        for (const auto &[k, v] : extra)
            if (k.ptr() == name) return v;
        return nb::object();
    }
    bool carries(WalkKey key) const { return record::present(get(key)); }
    void set(WalkKey key, nb::handle value) {
        set_keys |= 1u << key;
        PyObject *name = kWalkKeyNames[key]->ptr();
        for (auto &[k, v] : extra)
            if (k.ptr() == name) {
                v = nb::borrow(value);
                return;
            }
        extra.emplace_back(nb::borrow(kWalkKeyNames[key]->handle()), nb::borrow(value));
    }
    void remove(WalkKey key) {
        PyObject *name = kWalkKeyNames[key]->ptr();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            if (it->first.ptr() == name) {
                extra.erase(it);
                return;
            }
    }
    // `append_to`: a new list of the current value's items and `value`.
    void append(WalkKey key, nb::handle value) {
        nb::object current = get(key);
        nb::list updated = record::present(current) ? to_list(current) : nb::list();
        updated.append(value);
        set(key, updated);
    }
};

// Whether the processor's walk may run directly: every operation it calls
// through the instance, and the module names its elements are made with, are
// our own.
bool walk_is_own(nb::handle self) {
    for (const Step *step : kWalkSteps)
        if (!step->is_own(self)) return false;
    return nested_element_name.is_own() && to_element_name.is_own() && deepcopy_name.is_own() &&
           to_element_names_are_own();
}

// The group ids: `str(uuid.uuid4())`, made here from the system's random
// bytes (what `os.urandom` reads) while `uuid.uuid4` and the `os.urandom` it
// calls are the standard library's own; any other `uuid4` is called.
class GroupIds {
  public:
    GroupIds() : own_(library_in_place()) {}

    nb::object next() {
        if (own_) {
            if (used_ == sizeof(pool_)) refill();
            if (own_) {
                unsigned char *b = pool_ + used_;
                used_ += 16;
                // `UUID(bytes=..., version=4)`: the version nibble and the RFC 4122 variant.
                b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
                b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
                static constexpr char hex[] = "0123456789abcdef";
                char text[36];
                size_t at = 0;
                for (int i = 0; i < 16; ++i) {
                    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
                    text[at++] = hex[b[i] >> 4];
                    text[at++] = hex[b[i] & 0x0F];
                }
                return nb::str(text, sizeof(text));
            }
        }
        return new_uuid();
    }

  private:
    // Whether `uuid.uuid4` and the `os.urandom` it calls are the standard
    // library's own definitions, whenever a host put another in their place.
    static bool library_in_place() {
        static const LibraryFunction uuid4{"uuid", "uuid4"}, urandom{"posix", "urandom"};
        nb::handle module = uuid_module.get();
        return uuid4.is_own(module.attr(uuid4_name)) && urandom.is_own(module.attr(os_name).attr(urandom_name));
    }

    // A pool of random bytes, as `os.urandom` reads them (getrandom); a
    // system without it sends the ids to `uuid4`.
    void refill() {
        size_t got = 0;
        while (got < sizeof(pool_)) {
            ssize_t n = getrandom(pool_ + got, sizeof(pool_) - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                own_ = false;
                return;
            }
            got += static_cast<size_t>(n);
        }
        used_ = 0;
    }

    bool own_;
    unsigned char pool_[256];  // 16 ids
    size_t used_ = sizeof(pool_);
};

// The walk of one page's top-level nodes, run directly. Its elements are
// records in `processor_result`, or, given `mappings` and a page whose dump
// allows it, the mappings `Element.to_list_dict` makes of those records, in
// that list.
class DirectWalk {
  public:
    explicit DirectWalk(nb::handle self, nb::list *mappings)
        : self_(self),
          mappings_(mappings),
          results_(nb::borrow<nb::list>(self.attr(names::processor_result))),
          get_structure_(this_module.attr("Structure").attr(names::get_structure)),
          formatting_(this_module.attr("FORMATTING_TAGS")),
          media_tags_(this_module.attr("HTMLTags").attr("MEDIA_TAGS")),
          paragraph_(this_module.attr("PARAGRAPH")),
          table_(this_module.attr("TABLE")),
          spacing_(to_utf8(this_module.attr("SPACING"))),
          deepcopy_(this_module.attr("deepcopy")) {}

    // Whether the page's elements can be made directly: the page metadata
    // validates into a plain record. Mappings are made only of a page whose
    // dump holds atoms only, none under a walk key; of any other page the walk
    // makes records. A page metadata that does not validate raises here, as
    // the first top-level node's element would.
    bool start(nb::handle page) {
        nb::object element = new_element(nb::str(""), nb::str(""), page);
        base_ = element.attr(names::metadata);
        nb::object extra = base_.attr(names::pydantic_extra);
        fields_set_ = base_.attr(names::pydantic_fields_set);
        if (!is_exact_dict(extra) || !nb::isinstance<nb::set>(fields_set_)) return false;
        if (!record::with_extra(base_, nb::dict(), nb::set()).has_value()) return false;
        top_.structure = element.attr(names::structure);
        // Page keys of atoms, none of them a walk key, are kept as one
        // mapping that every element's extra keys start with; the walk's
        // record then holds the walk keys only.
        page_extra_ = plain_page_keys(extra);
        if (mappings_ && !dumps_flat()) mappings_ = nullptr;
        if (page_extra_.is_valid()) return true;
        for (auto [k, v] : nb::borrow<nb::dict>(extra)) {
            nb::object key = nb::borrow(k);
            // A page key that is a walk key is the walk key.
            for (unsigned w = 0; w < kWalkKeyCount; ++w)
                if (is_str(k) && vt::equal(k, kWalkKeyNames[w]->handle())) key = nb::borrow(kWalkKeyNames[w]->handle());
            top_.extra.emplace_back(std::move(key), nb::borrow(v));
        }
        return true;
    }

    // Whether the page's elements can be made as mappings: its extra keys
    // are kept as one mapping, its structure is a str and its dump holds str
    // keys of atoms, the base fields among them as str.
    bool dumps_flat() {
        if (!page_extra_.is_valid() || !is_exact_str(top_.structure)) return false;
        page_dump_ = model::dump_metadata(base_);
        if (!is_exact_dict(page_dump_)) return false;
        for (auto [k, v] : nb::borrow<nb::dict>(page_dump_))
            if (!is_exact_str(k) || !record::is_atom(v)) return false;
        for (const Name *field : {&names::source, &kSourceType, &kLoadedDatetime}) {
            nb::handle value = dict_value(page_dump_, *field);
            if (!value.is_valid() || !is_exact_str(value)) return false;
        }
        return true;
    }

    // The page's extra keys when all are str keys of atoms that are no walk
    // key; nothing otherwise.
    static nb::object plain_page_keys(nb::handle extra) {
        for (auto [k, v] : nb::borrow<nb::dict>(extra)) {
            if (!is_exact_str(k) || !record::is_atom(v)) return nb::object();
            for (unsigned w = 0; w < kWalkKeyCount; ++w)
                if (vt::equal(k, kWalkKeyNames[w]->handle())) return nb::object();
        }
        return dict_copy(extra);
    }

    // `extract_data(node, element)` for a top-level node with a new element.
    void node(nb::handle current) {
        Record data = top_;
        visit(current, std::move(data));
        while (!stack_.empty()) step();
    }

  private:
    struct Frame {
        nb::object current;
        Record data;
        nb::object list_number;  // the child argument, when the node is a list
        nb::iterator children;
        Py_ssize_t i = 0;
        nb::object previous_tag;
        bool in_li = false, li_or_p = false;
    };

    // `extract_data`: a leaf is emitted, an element node gets a frame.
    void visit(nb::handle current, Record &&data) {
        nb::object tag = subscript(current, names::tag);
        if (tag_is(tag, "table")) {
            table_data(current, std::move(data));
        } else if (contains(media_tags_, tag)) {
            media_data(current, std::move(data));
        } else if (nb::object content = subscript(current, names::content); is_str(content)) {
            if (!truthy(data.structure)) data.structure = paragraph_;
            emit(std::move(data), index_text(data, link_text(data, content)));
        } else {
            other(current, tag, std::move(data));
        }
    }

    // `handle_current_tag`, then the frame `handle_content` walks.
    void other(nb::handle current, nb::handle tag, Record &&data) {
        nb::object structure = get_structure_(tag);
        if (!structure.is_none() && truthy(structure) && !truthy(data.structure)) data.structure = structure;
        nb::object list_number;
        if (tag_is(tag, "ul") || tag_is(tag, "ol")) {
            data.append(kListType, tag);
            data.append(kGroupId, group_ids_.next());
            list_number = nb::int_(1);
        } else if (tag_is(tag, "p") && length(subscript(current, names::content)) > 1) {
            data.append(kGroupId, group_ids_.next());
        } else if (tag_is(tag, "a")) {
            data.set(kLink, get_item(current, names::href.handle(), nb::none()));
        }
        Frame frame;
        frame.current = nb::borrow(current);
        frame.data = std::move(data);
        frame.list_number = std::move(list_number);
        frame.in_li = tag_is(tag, "li");
        frame.li_or_p = frame.in_li || tag_is(tag, "p");
        frame.children = nb::iter(subscript(current, names::content));
        stack_.push_back(std::move(frame));
    }

    // One child of the top frame (`handle_content`), or the frame's end.
    void step() {
        Frame &top = stack_.back();
        if (top.children == nb::iterator::sentinel()) {
            stack_.pop_back();
            return;
        }
        nb::object child = nb::borrow(*top.children);
        ++top.children;
        Record copy = top.data;
        nb::object child_tag = subscript(child, names::tag);
        if (top.list_number.is_valid() && !top.list_number.is_none()) {
            if (tag_is(child_tag, "li")) {
                copy.append(kIndex, top.list_number);
                top.list_number = top.list_number + nb::int_(1);
            } else {
                copy.set(kCombinePrev, Py_True);
            }
        }
        const Py_ssize_t i = top.i;
        if (tag_is(child_tag, "br")) {
            top.previous_tag = child_tag;
            ++top.i;
            return;
        }
        if (i == 0 && top.in_li) copy.set(kIsListFirstItem, Py_True);
        if (top.li_or_p && i != 0) copy.set(kCombinePrev, Py_True);
        if (i != 0 && copy.carries(kIsListFirstItem)) {
            copy.remove(kIsListFirstItem);
            copy.set(kCombinePrev, Py_True);
        }
        if (is_str(child_tag) && contains(formatting_, child_tag)) copy.append(kFormats, child_tag);
        if (i > 0 && top.previous_tag.is_valid() && tag_is(top.previous_tag, "br")) {
            nb::object groups = copy.get(kGroupId);
            if (copy.get(kListType).is_valid()) {
                copy.set(kLineBreak, Py_True);
            } else if (record::present(groups) && length(groups) > 0) {
                // All but the last group.
                nb::list kept = to_list(groups);
                copy.set(kGroupId, slice(kept, 0, length(kept) - 1));
            } else {
                copy.remove(kCombinePrev);
            }
        }
        top.previous_tag = child_tag;
        ++top.i;
        // The frame may move when the child gets one of its own.
        visit(child, std::move(copy));
    }

    // `add_link`: the text in link form when the element lies inside a link.
    nb::object link_text(const Record &data, nb::handle text) {
        nb::object link = data.get(kLink);
        if (!record::present(link)) return nb::borrow(text);
        return str(cat("[", to_utf8(text), "](", plain_text(link), ")"));
    }

    // `add_index`: the list-item prefix before the first element of an item.
    nb::object index_text(const Record &data, nb::handle text) {
        nb::object index = data.get(kIndex), list_type = data.get(kListType), first = data.get(kIsListFirstItem);
        if (!record::present(index) || !record::present(list_type) || !record::present(first)) return nb::borrow(text);
        const Py_ssize_t depth = length(index);
        std::string prefix;
        for (Py_ssize_t k = 1; k < depth; ++k) prefix += spacing_;
        nb::object last_type = item(list_type, length(list_type) - 1);
        if (tag_is(last_type, "ol"))
            prefix += plain_text(item(index, depth - 1)) + ".";
        else
            prefix += "-";
        return str(cat(prefix, " ", to_utf8(text)));
    }

    void media_data(nb::handle current, Record &&data) {
        nb::object tag = subscript(current, names::tag);
        nb::object structure = get_structure_(tag);
        data.structure = structure.is_none() ? paragraph_ : structure;
        emit(std::move(data), index_text(data, link_text(data, media_text(current, tag))));
    }

    void table_data(nb::handle current, Record &&data) {
        if (!table_was_built(current)) {
            self_.attr(names::logger).attr(names::warning)("Skipped a table that could not be built");
            return;
        }
        data.structure = table_;
        std::vector<std::string> texts;
        table_blocks(
            current, [](nb::handle row, nb::handle widths) { return row_line(row, widths); },
            [](nb::handle widths) { return separator_line(widths); },
            [&](std::string &&text, bool) { texts.push_back(std::move(text)); });
        // Every block starts from the element as the table found it.
        for (size_t k = 0; k < texts.size(); ++k) {
            if (k + 1 < texts.size()) {
                Record block = data;
                emit(std::move(block), str(texts[k]));
            } else {
                emit(std::move(data), str(texts[k]));
            }
        }
    }

    // `add_result` and `to_element`: the element gets the next id and a
    // metadata record of its own.
    void emit(Record &&data, nb::object text) {
        nb::object next = self_.attr(names::element_id);
        if (data.carries(kCombinePrev)) {
            data.set(kParentId, next - nb::int_(1));
            data.remove(kCombinePrev);
        }
        if (data.carries(kLineBreak)) {
            data.remove(kLineBreak);
            text = nb::str("\n") + nb::str(text);
        }
        nb::setattr(self_, names::element_id, next + nb::int_(1));
        if (mappings_ && emit_mapping(data, text, next)) return;
        nb::object copied;
        if (page_extra_.is_valid()) {
            // The page's atoms are shared; each walk value is copied.
            copied = dict_copy(page_extra_);
            for (const auto &[k, v] : data.extra) set_item(copied, k, record::copy_value(v, deepcopy_));
        } else {
            nb::dict extra;
            for (const auto &[k, v] : data.extra) set_item(extra, k, v);
            copied = record::DeepCopier(deepcopy_)(extra);
        }
        nb::set fields_set = set_copy(fields_set_);
        for (unsigned w = 0; w < kWalkKeyCount; ++w)
            if (data.set_keys & (1u << w)) fields_set.add(kWalkKeyNames[w]->handle());
        nb::object metadata = *record::with_extra(base_, copied, fields_set);
        nb::object element = element_of(text, data.structure, metadata, next);
        if (mappings_)
            mappings_->append(item(model::to_list_dict(nb::make_tuple(element)), 0));
        else
            results_.append(element);
    }

    // The mapping of an element whose text and structure are str and whose
    // walk values dump flat: the page's dump, the walk keys in the record's
    // order, then "element_id". False for any other element.
    bool emit_mapping(const Record &data, nb::handle text, nb::handle element_id) {
        if (!is_exact_str(text) || !is_exact_str(data.structure)) return false;
        for (const auto &[k, v] : data.extra)
            if (!record::is_flat(v)) return false;
        nb::dict metadata = dict_copy(page_dump_);
        for (const auto &[k, v] : data.extra) set_item(metadata, k, record::copy_value(v, deepcopy_));
        set_item(metadata, names::element_id, element_id);
        mappings_->append(model::element_mapping(text, data.structure, metadata));
        return true;
    }

    nb::handle self_;
    nb::list *mappings_;
    nb::list results_;
    nb::object get_structure_, formatting_, media_tags_, paragraph_, table_;
    std::string spacing_;
    nb::object deepcopy_;
    GroupIds group_ids_;
    nb::object base_, fields_set_, page_extra_, page_dump_;
    Record top_;
    std::vector<Frame> stack_;
};

// The walk of every top-level node, each from a new element: directly when
// it can run so (decided on the first node), else through the instance.
void walk_nodes(nb::handle self, nb::handle item, nb::handle page, nb::list *mappings) {
    // The walk makes records and lists, never cycles: collections would only
    // rescan them.
    model::CollectorPause pause;
    std::optional<DirectWalk> direct;
    bool decided = false;
    for (nb::handle node : item) {
        if (!decided) {
            decided = true;
            if (walk_is_own(self)) {
                direct.emplace(self, mappings);
                if (!direct->start(page)) direct.reset();
            }
        }
        if (direct) {
            direct->node(node);
            continue;
        }
        nb::object data = new_element(nb::str(""), nb::str(""), page);
        self.attr(names::extract_data)(node, data);
    }
}

void init(nb::module_ &m) {
    bind_names(m, "vorn_tavrine.utils.html_constants",
               {"Structure", "FORMATTING_TAGS", "SPACING", "ContentDataKeys", "HTMLTags", "ItemDataKeys",
                "MetaDataKeys", "ErrorMessage", "TableConstants"});
    m.attr("NestedElement") = import_attr("vorn_tavrine.parser.html.nested.nested_element", "NestedElement");
    m.attr("deepcopy") = import_attr("copy", "deepcopy");
    bind_names(m, "vorn_tavrine.model.element", {"Element"});
    m.attr("PARAGRAPH") = "paragraph";
    m.attr("TITLE") = "title";
    m.attr("TABLE") = "table";
    m.attr("LoggerManager") = import_attr("vorn_core.utils.logger_manager", "LoggerManager");

    using nb::arg;
    const char *node_data = "(self, current: dict[str, typing.Any], data: NestedElement) -> None";
    auto sig = [](const char *name, const char *rest) { return std::string("def ") + name + rest; };
    std::string s_table_data = sig("handle_table_data", node_data), s_media_data = sig("handle_media_data", node_data),
                s_string = sig("handle_string_content", node_data), s_other = sig("handle_other_cases", node_data),
                s_extract = sig("extract_data", node_data);
    ClassBuilder(m, "HTMLJsonProcessor")
        .doc(
            "Walks the nested node tree of one web page into a title element and numbered text, media and\n"
            "table elements whose metadata records the links, lists, formats and groups they stood in.")
        .def("__init__", &init_processor, nb::sig("def __init__(self) -> None"),
             "A processor with ``element_id`` 1 and an empty ``processor_result``.")
        .def("process_item", &process_item,
             nb::sig("def process_item(self, item: list[dict[str, typing.Any]]) -> list[Element]"), arg("item").none(),
             "The elements of one page's node list; an empty list when any node fails (logged).")
        .def("add_title_element", &add_title_element,
             nb::sig("def add_title_element(self, item: list[dict[str, typing.Any]]) -> None"), arg("item").none(),
             "Emits the page-title element from the first node's metadata, or logs that there is none.")
        .def("extract_data", &extract_data, nb::sig(s_extract.c_str()), arg("current").none(), arg("data").none(),
             "Hands one node to the table, media, text or element handling.")
        .def("handle_table_data", &handle_table_data, nb::sig(s_table_data.c_str()), arg("current").none(),
             arg("data").none(), "Emits one element per block of a table node.")
        .def("handle_media_data", &handle_media_data, nb::sig(s_media_data.c_str()), arg("current").none(),
             arg("data").none(), "Emits the element of a media node.")
        .def("handle_string_content", &handle_string_content, nb::sig(s_string.c_str()), arg("current").none(),
             arg("data").none(), "Emits the element of a text node.")
        .def("handle_other_cases", &handle_other_cases, nb::sig(s_other.c_str()), arg("current").none(),
             arg("data").none(), "Records an element node's tag, then walks its children.")
        .def("handle_current_tag", &handle_current_tag,
             nb::sig("def handle_current_tag(self, current: dict[str, typing.Any], data: NestedElement) "
                     "-> tuple[NestedElement, dict[str, typing.Any]]"),
             arg("current").none(), arg("data").none(),
             "Records the node's structure, list, group or link on ``data``; gives the children's arguments.")
        .def("handle_content", &handle_content,
             nb::sig("def handle_content(self, current: dict[str, typing.Any], data: NestedElement, "
                     "args: dict[str, typing.Any]) -> None"),
             arg("current").none(), arg("data").none(), arg("args").none(),
             "Walks the node's children, each with its own deep copy of ``data``.")
        .def("add_result", &add_result, nb::sig("def add_result(self, data: NestedElement) -> None"),
             arg("data").none(), "Numbers ``data`` and appends its plain element to ``processor_result``.")
        .def("add_link", &add_link, nb::sig("def add_link(self, data: NestedElement) -> NestedElement"),
             arg("data").none(), "Writes the text as a link when the element lies inside one.")
        .def("add_index", &add_index, nb::sig("def add_index(self, data: NestedElement) -> NestedElement"),
             arg("data").none(), "Puts the list-item prefix before the first element of a list item.")
        .def("handle_media", &handle_media,
             nb::sig("def handle_media(self, current: dict[str, typing.Any], data: NestedElement) -> NestedElement"),
             arg("current").none(), arg("data").none(), "Sets the media structure and the text \"[alt ...](source)\".")
        .def("handle_table", &handle_table,
             nb::sig("def handle_table(self, current: dict[str, typing.Any], data: NestedElement) "
                     "-> list[NestedElement]"),
             arg("current").none(), arg("data").none(), "The table's blocks as pipe-table elements.")
        .def("print_row", &print_row,
             nb::sig("def print_row(self, row: list[str], col_size: list[int] | None = None) -> str"),
             arg("row").none(), arg("col_size").none() = nb::none(), "One row line, cells filled to their widths.")
        .def("print_table_separator", &print_table_separator,
             nb::sig("def print_table_separator(self, row: list[int]) -> str"), arg("row").none(),
             "The separator line for the width list ``row``.")
        .build();
    nb::object cls = m.attr("HTMLJsonProcessor");
    for (const Step *step : kWalkSteps) step->remember(cls);
    process_item_step.remember(cls);
    nested_element_name.remember(m);
    to_element_name.remember(m);
    deepcopy_name.remember(m);
}

}  // namespace

std::optional<nb::list> process_item_mappings(nb::handle processor, nb::handle item) {
    if (!process_item_step.is_own(processor) || !walk_is_own(processor)) return std::nullopt;
    nb::list mappings;
    nb::object records = process(processor, item, &mappings);
    nb::list out = model::to_list_dict(records);
    for (nb::handle mapping : mappings) out.append(mapping);
    return out;
}

}  // namespace vt::parser::html::nested

VT_MODULE(vt::parser::html::nested::kModule, vt::parser::html::nested::init);
