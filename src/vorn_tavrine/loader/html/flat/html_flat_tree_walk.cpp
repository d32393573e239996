// The flat loader's tree walk. Each element of the page is held as a draft:
// its text, its structure and the metadata keys it has beyond the page head's.
// Every element the general walk makes starts from a copy of the head, and no
// step writes a key of the head (the walk is only taken for a head without the
// keys the handlers write), so an element's metadata dump is always the head's
// dump followed by its own keys: the draft keeps those alone, and a fold of
// children (dump, combine, lay the head on top) combines only them. Drafts are
// shared where the general walk shares elements (a folded tag's images are
// the images its children made), so a change to one shows wherever it stands.
//
// The tags are folded by the merger's own folds (html_flat_folds.hpp), the
// drafts being one of the forms they take; tables too, their grids built by
// the table builder's own steps over the row drafts. Line breaks, inputs,
// frames, embeds and images are made by the base handlers' own functions
// (html_flat_base_elements.hpp) on drafts. The base tags whose handlers read
// a selector (graphics, audio and video) go to them with one, and namespaced
// tags to the general walk; their elements become drafts through their
// metadata dumps.
#include "vorn_tavrine/loader/html/flat/html_flat_tree_walk.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/table.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_base_elements.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_base_handler.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_folds.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_merger.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/flat_table_utils.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"
#include "vorn_tavrine/loader/html/utils/span_values.hpp"
#include "vorn_tavrine/loader/html/utils/string_utils.hpp"
#include "vorn_tavrine/loader/html/utils/table_grid.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::html::flat {
namespace {

const ModuleHandle base_module{kBaseHandlerModule};
const ModuleHandle merger_module{kMergerModule};

namespace names {
const Name text{"text"}, tail{"tail"}, tag{"tag"}, get{"get"}, metadata{"metadata"}, structure{"structure"},
    html_tags{"html_tags"}, media{"media"}, source{"source"}, class_{"class"}, attrib{"attrib"}, Element{"Element"},
    ElementMetadata{"ElementMetadata"}, HtmlLoadException{"HtmlLoadException"}, _handle_svg{"_handle_svg"},
    _handle_media{"_handle_media"}, uncategorized{"uncategorized"}, row_item{"row_item"}, rowspan{"rowspan"},
    colspan{"colspan"}, raw_table{"raw_table"}, table{"table"}, FlatTableUtils{"FlatTableUtils"};
// Texts the walk writes, made once.
const Name empty{""};
}  // namespace names

// The metadata keys the handlers write: a page head holding one takes the
// general walk.
constexpr const char *kWrittenKeys[] = {"html_tags", "media",   "href",    "alternate_text",
                                        "row_item",  "rowspan", "colspan", "raw_table"};

struct Draft;
using DraftRef = std::shared_ptr<Draft>;
using Drafts = std::vector<DraftRef>;

// An element as the walk holds it.
struct Draft {
    nb::object text;
    nb::object structure;
    nb::dict extras;  // the metadata keys past the head's, in order
    // A table row's cells, the elements its `row_item` holds (the key stands
    // in `extras` for its place).
    std::shared_ptr<Drafts> cells;
};

// The page head of the walk on this thread: its dump and its keys.
struct Head {
    nb::dict dump;
    bool flat = true;  // no list or dict among its values
    std::vector<nb::object> keys;
};
thread_local const Head *walk_head = nullptr;

bool is_exactly(nb::handle value, nb::handle type) {
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject *>(type.ptr());
}

DraftRef new_draft(nb::handle text) {
    auto draft = std::make_shared<Draft>();
    draft->text = nb::borrow(text);
    draft->structure = nb::borrow(names::uncategorized.handle());
    return draft;
}

// The heads the walk takes: lists, dicts and JSON atoms, at most 64 deep (record::dump_plain takes more).
bool is_plain(nb::handle value, int depth = 0) {
    if (depth > 64) return false;
    if (value.is_none() || is_exact_str(value) || is_bool(value) || is_exact_int(value) || is_exact_float(value))
        return true;
    if (is_exact_list(value)) {
        for (nb::handle x : value)
            if (!is_plain(x, depth + 1)) return false;
        return true;
    }
    if (is_exact_dict(value)) {
        for (auto [k, x] : nb::borrow<nb::dict>(value))
            if (!is_exact_str(k) || !is_plain(x, depth + 1)) return false;
        return true;
    }
    return false;
}

// What a metadata dump gives for a value already dumped: new lists and
// dicts, everything else as it is.
// Not record::dump_plain: that refuses a value holding anything not plain, where this must pass any dump.
nb::object dumped_again(nb::handle value) {
    if (is_exact_list(value)) {
        std::vector<nb::object> items;
        for (nb::handle x : value) items.push_back(dumped_again(x));
        return list_of(std::vector<nb::handle>(items.begin(), items.end()));
    }
    if (is_exact_dict(value)) {
        nb::dict out;
        for (auto [k, x] : nb::borrow<nb::dict>(value)) out[k] = dumped_again(x);
        return out;
    }
    return nb::borrow(value);
}

nb::dict mapping(const Draft &d);

// What the metadata dump of a draft gives for one of its keys.
nb::object dumped_value(const Draft &d, nb::handle k, nb::handle v) {
    if (d.cells && k.is(names::row_item.handle())) {
        nb::list cells;
        for (const DraftRef &cell : *d.cells) cells.append(mapping(*cell));
        return cells;
    }
    return dumped_again(v);
}

// The element mapping of a draft, as `Element.to_list_dict` writes it (and
// as the dump of a record that holds its element writes the element).
nb::dict mapping(const Draft &d) {
    const Head &head = *walk_head;
    nb::dict metadata = head.flat ? dict_copy(head.dump) : nb::borrow<nb::dict>(dumped_again(head.dump));
    for (auto [k, v] : d.extras) metadata[k] = dumped_value(d, k, v);
    nb::dict out;
    out[names::text] = d.text;
    out[names::structure] = d.structure;
    out[names::metadata] = metadata;
    return out;
}

// The keys past the head as the metadata dump gives them.
nb::dict dumped_extras(const Draft &d) {
    nb::dict out;
    for (auto [k, v] : d.extras) out[k] = dumped_value(d, k, v);
    return out;
}

// `a == b` of the two elements: the same text, structure and metadata.
bool same_element(const Draft &a, const Draft &b) {
    if (&a == &b) return true;
    return equal(a.text, b.text) && equal(a.structure, b.structure) && equal(dumped_extras(a), dumped_extras(b));
}

// `element in elements`, passing over the elements of another text.
bool holds(const Drafts &elements, const Draft &element) {
    for (const DraftRef &candidate : elements) {
        if (candidate.get() == &element) return true;
        if (is_exact_str(candidate->text) && is_exact_str(element.text) && !equal(candidate->text, element.text))
            continue;
        if (same_element(*candidate, element)) return true;
    }
    return false;
}

// The draft's tag path (a list), or an invalid handle.
nb::handle tags_of(const Draft &d) { return dict_value(d.extras, names::html_tags); }

// The tag path, set to a new empty list first when missing (the key then
// comes last).
nb::handle stored_tags(Draft &d) {
    nb::handle tags = tags_of(d);
    if (tags.is_valid()) return tags;
    d.extras[names::html_tags] = nb::list();
    return tags_of(d);
}

// The draft's media list when it has one that is not empty.
nb::object media_of(const Draft &d) {
    nb::handle media = dict_value(d.extras, names::media);
    if (!media.is_valid() || !truthy(media)) return nb::object();
    return nb::borrow(media);
}

// The rows of a table as the grid core reads them: rows and cells by their
// index (Python ints), spans and texts from the drafts.
struct DraftRows {
    const Drafts &table_rows;
    std::vector<DraftRef> cells_;  // every row's cells, one after another
    std::vector<size_t> first_;    // the index of each row's first cell, and one past the last
    explicit DraftRows(const Drafts &rows_of_table) : table_rows(rows_of_table) {
        first_.push_back(0);
        for (const DraftRef &row : table_rows) {
            if (!row->cells) raise(PyExc_AttributeError, "'ElementMetadata' object has no attribute 'row_item'");
            cells_.insert(cells_.end(), row->cells->begin(), row->cells->end());
            first_.push_back(cells_.size());
        }
    }
    nb::list rows() const {
        nb::list out;
        for (size_t i = 0; i < table_rows.size(); ++i) out.append(nb::int_(i));
        return out;
    }
    nb::list cells(nb::handle row) const {
        const size_t r = nb::cast<size_t>(row);
        nb::list out;
        for (size_t i = first_[r]; i < first_[r + 1]; ++i) out.append(nb::int_(i));
        return out;
    }
    const Draft &cell(nb::handle index) const { return *cells_[nb::cast<size_t>(index)]; }
    static int64_t span(const Draft &d, const Name &name, int64_t cap) {
        nb::handle value = dict_value(d.extras, name);
        return value.is_valid() ? utils::span_from_value(value, cap) : 1;
    }
    int64_t rowspan(nb::handle c) const { return span(cell(c), names::rowspan, utils::kMaxRowspan); }
    int64_t colspan(nb::handle c) const { return span(cell(c), names::colspan, utils::kMaxColspan); }
    nb::object value(nb::handle c) const { return cell(c).text; }
    int64_t width_cap() const { return utils::grid::kNoWidthCap; }
};

// `_extract_table_row_type`.
nb::list row_types(const Drafts &rows) {
    static const Drafts no_cells;
    return utils::table_row_types(
        rows, [](const DraftRef &d) { return nb::borrow(tags_of(*d)); },
        [](const DraftRef &row) -> const Drafts & { return row->cells ? *row->cells : no_cells; });
}

// `generate_tables` of a new builder over the row drafts.
nb::list generate_tables(nb::handle builder, const Drafts &rows) {
    try {
        DraftRows source(rows);
        utils::grid::set_colcount(builder, 0);
        nb::list placeholder = utils::grid::size_grid(builder, source, utils::flat_update_col_count_step());
        nb::object grid = utils::grid::fill_grid(builder, placeholder, source, utils::flat_populate_cell_step(),
                                                 "Error in _populate_table: ");
        return utils::flat_parse_table_data(grid, row_types(rows));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        print_line(cat("Error in generate_elements: ", error_text(e)));
        return nb::list();
    }
}

DraftRef copy_of(const Draft &d) {
    auto copy = std::make_shared<Draft>();
    copy->text = d.text;
    copy->structure = d.structure;
    for (auto [k, v] : d.extras) copy->extras[k] = dumped_again(v);
    if (d.cells) copy->cells = std::make_shared<Drafts>(*d.cells);
    return copy;
}

// ------------------------------------------------------ the drafts form --

void combine_into(nb::dict &combined, const Draft &d) {
    for (auto [k, v] : d.extras) combine_value(combined, k, dumped_value(d, k, v));
}

// The walk's drafts as the merger's folds take them (html_flat_folds.hpp):
// the keys past the head are the drafts' own, and the head is laid on none
// of them, as it holds none of the keys the folds write. The walk is taken
// only while every step of the merger is its own, so the shared steps are
// the folds themselves.
struct DraftForm {
    using Item = DraftRef;
    using Items = Drafts;
    struct Builder {
        nb::object utils;
    };

    nb::handle page_source;  // the page head's `source`, "" when it has none
    nb::object source() { return nb::borrow(page_source); }

    Items items() { return {}; }
    void push(Items &list, const DraftRef &d) { list.push_back(d); }
    size_t size(const Items &list) { return list.size(); }
    const DraftRef &item(const DraftRef &d) { return d; }
    nb::object text(const DraftRef &d) { return d->text; }
    void set_text(const DraftRef &d, nb::handle text) { d->text = nb::borrow(text); }
    nb::object tags(const DraftRef &d) {
        nb::handle tags = tags_of(*d);
        return tags.is_valid() ? nb::borrow(tags) : nb::object();
    }
    nb::object stored_tags(const DraftRef &d) { return nb::borrow(flat::stored_tags(*d)); }
    nb::object media(const DraftRef &d) { return media_of(*d); }
    void set(const DraftRef &d, nb::handle key, nb::handle value) { d->extras[key] = value; }
    void combine(nb::dict &combined, const DraftRef &d) { combine_into(combined, *d); }
    DraftRef flattened(nb::handle text, nb::dict &combined) {
        DraftRef out = new_draft(text);
        out->extras = combined;
        return out;
    }
    DraftRef new_row(nb::handle tag) {
        DraftRef row = new_draft(names::empty);
        row->extras[names::row_item] = nb::none();  // its cells stand for it
        row->extras[names::html_tags] = folds::one_tag(tag);
        row->cells = std::make_shared<Drafts>();
        return row;
    }
    std::shared_ptr<Drafts> row_cells(const DraftRef &row) { return row->cells; }
    void add_cell(const std::shared_ptr<Drafts> &cells, const DraftRef &cell) { cells->push_back(cell); }
    DraftRef flatten(const Drafts &contents, const folds::Separator &separator) {
        return folds::flatten(*this, contents, separator);
    }
    Drafts extract_media(const Drafts &contents, nb::handle parent_tag, nb::handle attributes) {
        return folds::extract_media(*this, contents, parent_tag, attributes);
    }

    // The table build: the grids made by the table builder's own steps over
    // the row drafts.
    Builder table_builder() { return {merger_module.get().attr(names::FlatTableUtils)()}; }
    std::pair<Drafts, Drafts> filter_table(Builder &, const Drafts &contents) {
        return utils::split_table_rows(*this, contents);
    }
    nb::list generate_tables(Builder &b, const Drafts &rows) { return flat::generate_tables(b.utils, rows); }
    nb::object raw_table(nb::handle grid) { return dumped_again(grid); }
    DraftRef new_table(Builder &, nb::handle text, nb::handle raw_table) {
        DraftRef element = new_draft(text);
        element->extras[names::html_tags] = folds::one_tag(names::table.handle());
        element->extras[names::raw_table] = raw_table;
        element->structure = nb::borrow(names::table.handle());
        return element;
    }
    std::pair<DraftRef, Drafts> table_media(Builder &, const DraftRef &table, const Drafts &elements) {
        return utils::table_images(*this, table, elements);
    }
    nb::object get(const DraftRef &d, nb::handle key) {
        nb::handle value = dict_value(d->extras, key);
        return value.is_valid() ? nb::borrow(value) : nb::object();
    }
    DraftRef copy(const DraftRef &d) { return copy_of(*d); }
    bool holds(const Drafts &elements, const DraftRef &d) { return flat::holds(elements, *d); }
};

// The walk's drafts as the base elements' functions take them
// (html_flat_base_elements.hpp): attributes read from the parse tree's node,
// a new draft holding no key past the head's.
struct BaseDrafts {
    using Item = DraftRef;
    nb::handle page_source;
    nb::object attribute(nb::handle node, const Name &name) { return node.attr(names::get)(name.handle()); }
    nb::object source() { return nb::borrow(page_source); }
    DraftRef text_element(nb::handle text) { return new_draft(text); }
    void set(const DraftRef &d, nb::handle key, nb::handle value) { d->extras[key] = value; }
};

// ------------------------------------------------------------- the walk --

using folds::Fold;

// How the tag's elements are merged, or nothing for a tag the general walk
// takes (a tag with a namespace).
std::optional<Fold> fold_of(nb::handle tag) {
    std::string storage;
    const std::string_view t = utf8_view(tag, storage);
    if (!t.empty() && t.front() == '{') return std::nullopt;
    return folds::fold_of_name(t);
}

struct Frame {
    nb::object node;  // the tree element (invalid for the body's selection)
    nb::object tag;
    Fold fold = Fold::other;
    std::vector<nb::object> roots;  // the elements whose children the frame walks
    size_t next_root = 0;
    nb::iterator children;
    bool in_children = false;
    nb::object pending;  // a text to give before the next child
    Drafts contents;
};

// A frame's node as the handlers read it: its tag, and the tree element's
// attributes.
struct TreeNode {
    const Frame &frame;
    nb::object name() const { return frame.tag; }
    nb::object attribute(const Name &name) const { return frame.node.attr(names::get)(name.handle()); }
};

class TreeWalk {
  public:
    TreeWalk(nb::handle head, const nb::dict &head_dump, const utils::RemovedLists &lists, const TreeWalkCalls &calls,
             nb::handle first_selector)
        : head_(nb::borrow(head)), lists_(lists), calls_(calls), selectors_(first_selector), outer_head_(walk_head) {
        page_.dump = head_dump;
        for (auto [k, v] : head_dump) {
            page_.keys.push_back(nb::borrow(k));
            if (is_list(v) || is_dict(v)) page_.flat = false;
        }
        walk_head = &page_;
        reads_class_ = lists_.reads_class();
        nb::object source = record::get(head_, names::source);
        source_ = source.is_valid() ? source : nb::borrow(names::empty.handle());
    }

    ~TreeWalk() { walk_head = outer_head_; }
    TreeWalk(const TreeWalk &) = delete;
    TreeWalk &operator=(const TreeWalk &) = delete;

    void run(nb::handle tag, std::vector<nb::object> roots, size_t start_depth) {
        Frame body;
        body.tag = nb::borrow(tag);
        body.roots = std::move(roots);
        push(std::move(body));
        Drafts result;
        while (!stack_.empty()) {
            try {
                Frame &top = stack_.back();
                nb::object child_tag;
                bool is_text = false;
                nb::object child = next_child(top, is_text, child_tag);
                if (child.is_valid()) {
                    if (is_text) {
                        nb::str cleaned = utils::clean_text(child);
                        if (length(cleaned) > 0) deliver({new_draft(cleaned)});
                    } else {
                        visit(child, child_tag);
                    }
                    continue;
                }
                if (top.fold == Fold::table) --open_tables_;
                if (streamed_ == stack_.size()) {
                    // Everything it held has gone to the mappings.
                    stack_.pop_back();
                    --streamed_;
                    continue;
                }
                Drafts merged = merge(top);
                stack_.pop_back();
                if (stack_.empty())
                    result = std::move(merged);
                else
                    deliver(merged);
            } catch (nb::python_error &e) {
                // A failure raised by `wrap_all` has left the stack empty.
                if (!is_ordinary_error(e) || stack_.empty()) throw;
                wrap_all(e, nb::handle());
            }
        }
        if (start_depth > 0) deepest_ = std::max(deepest_, start_depth + most_frames_ - 1);
        if (deepest_ > 0) check_parser_depth(deepest_);
        for (const DraftRef &d : result) calls_.emit(mapping(*d));
    }

  private:
    void push(Frame frame) {
        const bool passes = frame.fold == Fold::other;
        stack_.push_back(std::move(frame));
        if (passes && streamed_ == stack_.size() - 1) ++streamed_;
        most_frames_ = std::max(most_frames_, stack_.size());
    }

    // The next child of the frame's elements, as the children query gives
    // them: a text (`is_text`) or an element whose tag is a str (`tag`); an
    // invalid object after the last.
    static nb::object next_child(Frame &f, bool &is_text, nb::object &tag) {
        for (;;) {
            if (f.pending.is_valid()) {
                is_text = true;
                return std::move(f.pending);
            }
            if (!f.in_children) {
                if (f.next_root >= f.roots.size()) return nb::object();
                nb::object root = std::move(f.roots[f.next_root++]);
                nb::object text = root.attr(names::text);
                if (!text.is_none()) f.pending = std::move(text);
                f.children = nb::iter(root);
                f.in_children = true;
                continue;
            }
            if (f.children == nb::iterator::sentinel()) {
                f.in_children = false;
                f.children = nb::iterator();
                continue;
            }
            nb::object child = nb::borrow(*f.children);
            ++f.children;
            nb::object tail = child.attr(names::tail);
            if (!tail.is_none()) f.pending = std::move(tail);
            tag = child.attr(names::tag);
            if (is_str(tag)) {
                is_text = false;
                return child;
            }
        }
    }

    // One element child of the top frame.
    void visit(nb::handle child, nb::handle tag) {
        std::optional<Fold> fold = fold_of(tag);
        if (!fold) {
            delegate(child);
            return;
        }
        if (is_removed(child, tag)) return;
        std::string storage;
        const std::string_view t = utf8_view(tag, storage);
        if (is_base_tag(t)) {
            try {
                base(child, t);
            } catch (nb::python_error &e) {
                if (!is_ordinary_error(e)) throw;
                wrap_all(e, tag);
            }
            return;
        }
        if (*fold == Fold::table && ++open_tables_ > calls_.max_tables) throw TablesTooDeep{calls_.max_tables};
        Frame frame;
        frame.node = nb::borrow(child);
        frame.tag = nb::borrow(tag);
        frame.fold = *fold;
        frame.roots.push_back(nb::borrow(child));
        push(std::move(frame));
    }

    // Whether the node is a removed component. A test that fails is asked
    // again, as the base-element handling that follows asks it; its error then
    // names the node.
    bool is_removed(nb::handle child, nb::handle tag) {
        // The class value is read only where the lists look at it.
        nb::object class_ =
            reads_class_ ? nb::object(child.attr(names::get)(names::class_.handle())) : nb::borrow(nb::none());
        try {
            return lists_.removed(tag, class_);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
        }
        try {
            if (lists_.removed(tag, class_)) return true;
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            wrap_all(e, tag);
        }
        // Taken for a base node: only a base tag's handler gives elements.
        std::string storage;
        const std::string_view t = utf8_view(tag, storage);
        return !is_base_tag(t);
    }

    // A base tag's elements: those the base handlers make from a selector
    // made by the base elements' functions on drafts, the graphics, audio
    // and video by their handlers.
    void base(nb::handle child, std::string_view t) {
        BaseDrafts drafts{source_};
        if (t == "br") {
            deliver({base::line_break(drafts)});
            return;
        }
        std::optional<DraftRef> made;
        if (t == "input")
            made = base::input(drafts, child);
        else if (t == "iframe")
            made = base::frame(drafts, child, base::keys::iframe);
        else if (t == "embed")
            made = base::frame(drafts, child, base::keys::embed);
        else if (t == "img")
            made = base::image(drafts, child);
        else {
            const Name &handler = t == "svg" ? names::_handle_svg : names::_handle_media;
            nb::object selector = selectors_.make(child);
            nb::object elements = base_module.get().attr(handler)(selector, head_);
            deliver(drafts_of(elements));
            return;
        }
        if (made) deliver({*made});
    }

    // A node the general walk takes; its failure already names the node.
    void delegate(nb::handle child) {
        nb::object selector = selectors_.make(child);
        size_t deepest = 0;
        nb::list elements = calls_.general(selector, deepest, open_tables_);
        deepest_ = std::max(deepest_, deepest);
        deliver(drafts_of(elements));
    }

    // The drafts of elements the handlers or the general walk made: the same
    // element twice is the same draft.
    Drafts drafts_of(nb::handle elements) {
        static constinit const LazyObject element_class, metadata_class;
        const nb::handle element_type = element_class.get([] { return model::element_class(); });
        const nb::handle metadata_type = metadata_class.get([] { return model::element_metadata_class(); });
        Drafts out;
        std::unordered_map<PyObject *, DraftRef> seen;
        for (nb::handle e : elements) {
            if (auto it = seen.find(e.ptr()); it != seen.end()) {
                out.push_back(it->second);
                continue;
            }
            if (!is_exactly(e, element_type))
                raise(PyExc_TypeError, "the flat walk met an element that is not an Element");
            nb::object metadata = e.attr(names::metadata);
            if (!is_exactly(metadata, metadata_type))
                raise(PyExc_TypeError, "the flat walk met element metadata that is not an ElementMetadata");
            nb::dict dumped = nb::borrow<nb::dict>(model::dump_metadata(metadata));
            auto d = std::make_shared<Draft>();
            d->text = e.attr(names::text);
            d->structure = e.attr(names::structure);
            size_t i = 0;
            for (auto [k, v] : dumped) {
                if (i < page_.keys.size()) {
                    if (!k.is(page_.keys[i]) && !equal(k, page_.keys[i]))
                        raise(PyExc_RuntimeError,
                              "the flat walk met an element whose metadata starts otherwise "
                              "than the page head");
                    ++i;
                    continue;
                }
                d->extras[k] = v;
            }
            if (i < page_.keys.size())
                raise(PyExc_RuntimeError, "the flat walk met an element whose metadata lacks keys of the page head");
            // A row's cells stay elements of their own.
            nb::object row_item = record::get(metadata, names::row_item);
            if (row_item.is_valid() && is_exact_list(row_item)) {
                bool elements_only = true;
                for (nb::handle cell : row_item) elements_only = elements_only && is_exactly(cell, element_type);
                if (elements_only) d->cells = std::make_shared<Drafts>(drafts_of(row_item));
            }
            seen.emplace(e.ptr(), d);
            out.push_back(std::move(d));
        }
        return out;
    }

    // Hands drafts to the top frame, or, while every frame only passes its
    // elements through, to the mappings with the frames' tags in front of
    // their tag paths.
    void deliver(const Drafts &drafts) {
        if (streamed_ == stack_.size()) {
            bool distinct = true;
            for (size_t i = 0; i < drafts.size() && distinct; ++i)
                for (size_t j = 0; j < i; ++j)
                    if (drafts[i] == drafts[j]) {
                        distinct = false;
                        break;
                    }
            if (distinct) {
                for (const DraftRef &d : drafts) {
                    // The frames' tags, outermost first, then the draft's own.
                    std::vector<nb::handle> path;
                    for (const Frame &frame : stack_) path.push_back(frame.tag);
                    nb::handle own = tags_of(*d);
                    if (own.is_valid())
                        for (nb::handle tag : own) path.push_back(tag);
                    d->extras[names::html_tags] = list_of(path);
                    calls_.emit(mapping(*d));
                }
                return;
            }
            streamed_ = 0;
        }
        Drafts &contents = stack_.back().contents;
        contents.insert(contents.end(), drafts.begin(), drafts.end());
    }

    // The frame's children merged by its tag's handler.
    Drafts merge(Frame &f) {
        Drafts &contents = f.contents;
        DraftForm form{source_};
        const TreeNode node{f};
        switch (f.fold) {
            case Fold::other: folds::other(form, contents, node); return std::move(contents);
            case Fold::paragraph: return folds::paragraph(form, contents);
            case Fold::heading: return folds::heading(form, contents, node);
            case Fold::link: return folds::link(form, contents, node);
            case Fold::list_item: return folds::list_item(form, contents, node);
            case Fold::list: return folds::list(form, contents, node);
            case Fold::cell: return folds::cell(form, contents, node);
            case Fold::row: return folds::row(form, contents, node);
            case Fold::table: return folds::table(form, contents);
        }
        return {};
    }

    // Raises the failure with every frame's tag (and the node's, when given)
    // in front of it, innermost first, as the general walk does.
    [[noreturn]] void wrap_all(nb::python_error &first, nb::handle node_tag) {
        nb::object cls = calls_.loader_module.attr(names::HtmlLoadException);
        nb::object error = nb::borrow(first.value());
        auto wrap = [&](nb::handle tag) {
            error = chained_error(cls, cat("Failed to process HTML tag <", plain_text(tag), ">: ", plain_text(error)),
                                  error);
        };
        if (node_tag.is_valid()) wrap(node_tag);
        for (size_t i = stack_.size(); i-- > 0;) wrap(stack_[i].tag);
        stack_.clear();
        raise_instance(error);
    }

    nb::object head_;
    Head page_;
    nb::object source_;
    const utils::RemovedLists &lists_;
    const TreeWalkCalls &calls_;
    detail::ChildSelectors selectors_;
    std::vector<Frame> stack_;
    size_t streamed_ = 0;
    size_t most_frames_ = 0;
    size_t deepest_ = 0;
    long long open_tables_ = 0;
    const Head *outer_head_;
    bool reads_class_ = true;
};

}  // namespace

std::optional<nb::dict> tree_walk_head(nb::handle html_head) {
    static constinit const LazyObject metadata_class;
    const nb::handle metadata_type = metadata_class.get([] { return model::element_metadata_class(); });
    if (!is_exactly(html_head, metadata_type)) return std::nullopt;
    nb::object dumped = model::dump_metadata(html_head);
    if (!is_exact_dict(dumped) || !is_plain(dumped)) return std::nullopt;
    for (const char *key : kWrittenKeys)
        if (dict_value(dumped, nb::str(key)).is_valid()) return std::nullopt;
    return nb::borrow<nb::dict>(dumped);
}

bool tree_walk_steps_are_own() {
    if (!base_handlers_are_own() || !merge_handlers_are_own()) return false;
    nb::object metadata_class = import_attr("vorn_tavrine.model.element", "ElementMetadata");
    if (!model::records_are_built(base_module.get().attr(names::Element)) ||
        !model::records_are_built(merger_module.get().attr(names::Element)) ||
        !merger_module.get().attr(names::ElementMetadata).is(metadata_class))
        return false;
    // The table builder the merger makes, its steps the class's own.
    nb::object builder_class = merger_module.get().attr(names::FlatTableUtils);
    if (!builder_class.is(import_attr(utils::kFlatTableUtilsModule, "FlatTableUtils")) ||
        !utils::flat_table_steps_are_own(builder_class()))
        return false;
    return detail::page_queries_are_own() && detail::page_get_is_own() && detail::page_attrib_is_own();
}

bool tree_walk(nb::handle body, nb::handle html_head, const nb::dict &head_dump, const utils::RemovedLists &lists,
               const TreeWalkCalls &calls) {
    std::optional<nb::list> members = detail::tree_selection(body);
    if (!members || members->size() == 0) return false;
    std::vector<nb::object> roots;
    for (nb::handle member : *members) roots.push_back(detail::tree_element(member));
    nb::object tag = roots.front().attr(names::tag);
    if (!is_exact_str(tag) || utf8_starts_with_brace(tag)) return false;
    nb::object class_ = nb::object(body.attr(names::attrib)).attr(names::get)(names::class_.handle());
    // A removed body, or a test that fails on it, is left to the general walk.
    try {
        if (lists.removed(tag, class_)) return false;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return false;
    }
    const size_t start_depth = element_depth(body);
    TreeWalk walk(html_head, head_dump, lists, calls, (*members)[0]);
    walk.run(tag, std::move(roots), start_depth);
    return true;
}

}  // namespace vt::loader::html::flat
