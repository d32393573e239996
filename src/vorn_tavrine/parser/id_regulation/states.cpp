// The mutable records that a document-family tagger threads through its one
// walk over a regulation's elements, and the small state transitions that
// several classifiers share. Plain data records; the structural keys of each
// element are read from them after it is classified.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/parser/id_regulation/walk_state.hpp"

namespace vt::parser::id_regulation {
namespace {

// Builds the Python records that hold a walk's progress and runs the shared transitions on them.
// One table per state ties a field's name, type and default to a struct member; `record_fields`
// makes the class's fields from it, and `load_fields` and `store_fields` copy by it. A transition
// called from Python wraps its record in a `Copy`, changes the struct, and lets `sync_out` write
// back what differs from the snapshot taken at load. A load therefore has to come before a store.
// The point, decision and instruction records have no table, so they are built here but not
// copied.
constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.states";

const ModuleHandle this_module{kModule};
// `reset_paragraph` calls it by name.
const ModuleStep reset_subparagraph_step{this_module, "reset_subparagraph"};

struct Field {
    const char *name;
    nb::object annotation;
    nb::object value;  // a default value or a dataclasses.field
};

// `dataclass` runs after the class is built because it reads the annotations and defaults already
// set on it. It changes the class in place and returns the same object, so its result can be
// dropped and `cls` returned.
nb::object record(nb::module_ &m, const char *name, const char *doc, const std::vector<Field> &fields) {
    ClassBuilder b(m, name);
    b.doc(doc);
    for (const Field &f : fields) b.field(f.name, f.annotation, f.value);
    nb::object cls = b.build();
    import_attr("dataclasses", "dataclass")(cls);
    return cls;
}

// ---- the state records' fields, one table per state --

// A field's type and default: `Optional[str]`, `Optional[int]`, `list[str]`
// (a new empty list), `bool` (False) and the two optional enumerations (None).
enum class Kind { text, integer, lines, flag, operation, group_level };

// A field of a state record: its name, its type, and the member of the walk
// state's struct that holds it. `addition`: a field of ours beyond the record
// a host may have written, which a record lacking it never gets.
template <class State>
struct StateField {
    Name name;
    Kind kind;
    // Exactly one of `value` and `flag` is set, by whichever constructor ran. Both copies test
    // `flag` to tell a C++ bool member from one that holds a Python object.
    nb::object &(*value)(State &) = nullptr;
    bool &(*flag)(State &) = nullptr;
    bool addition = false;

    StateField(const char *n, Kind k, nb::object &(*v)(State &), bool add = false)
        : name(n), kind(k), value(v), addition(add) {}
    // For bool members. The kind is implied, so a table row for a flag gives only its name and
    // accessor.
    StateField(const char *n, bool &(*f)(State &)) : name(n), kind(Kind::flag), flag(f) {}
};

// A lambda without captures, so it converts to the function pointer a `StateField` keeps. `auto &`
// preserves the member's own type: a row that pairs an object kind with a bool member does not
// compile.
#define VT_MEMBER(State, member) \
    [](State & s) -> auto & { return s.member; }

// Indexes 0 to 3 stand for chapter, part, paragraph and subparagraph in all four arrays, so
// `part_title` is `title[1]`. A row's position is also its bit in `missing`; positions need only
// agree within one run, as the bits are not written to a record.
const StateField<Hierarchy> hierarchy_fields[] = {
    {"chapter_number", Kind::text, VT_MEMBER(Hierarchy, number[0])},
    {"chapter_title", Kind::text, VT_MEMBER(Hierarchy, title[0])},
    {"chapter_title_parts", Kind::lines, VT_MEMBER(Hierarchy, parts[0])},
    {"part_number", Kind::text, VT_MEMBER(Hierarchy, number[1])},
    {"part_title", Kind::text, VT_MEMBER(Hierarchy, title[1])},
    {"part_title_parts", Kind::lines, VT_MEMBER(Hierarchy, parts[1])},
    {"paragraph_number", Kind::text, VT_MEMBER(Hierarchy, number[2])},
    {"paragraph_title", Kind::text, VT_MEMBER(Hierarchy, title[2])},
    {"paragraph_title_parts", Kind::lines, VT_MEMBER(Hierarchy, parts[2])},
    {"subparagraph_number", Kind::text, VT_MEMBER(Hierarchy, number[3])},
    {"subparagraph_title", Kind::text, VT_MEMBER(Hierarchy, title[3])},
    {"subparagraph_title_parts", Kind::lines, VT_MEMBER(Hierarchy, parts[3])},
    {"article_number", Kind::text, VT_MEMBER(Hierarchy, article)},
    {"collecting_chapter_title", VT_MEMBER(Hierarchy, collecting[0])},
    {"collecting_part_title", VT_MEMBER(Hierarchy, collecting[1])},
    {"collecting_paragraph_title", VT_MEMBER(Hierarchy, collecting[2])},
    {"collecting_subparagraph_title", VT_MEMBER(Hierarchy, collecting[3])},
    // The text of the element classified last, which tells a heading from a
    // reference that a line break put at an element's start.
    {"previous_text", Kind::text, VT_MEMBER(Hierarchy, previous_text), true},
};

// Six rows share the `group` array, in the order level, number, title, parent chapter, parent
// part, parent paragraph. `clear_group` empties them in one loop; the title lines and the
// collecting flag are members of their own and are reset apart from it.
const StateField<Amendment> amendment_fields[] = {
    {"in_article_i", VT_MEMBER(Amendment, in_article_i)},
    {"reached_first_roman", VT_MEMBER(Amendment, reached_first_roman)},
    {"amendment_item_number", Kind::integer, VT_MEMBER(Amendment, item_number)},
    {"amendment_operation", Kind::operation, VT_MEMBER(Amendment, operation)},
    {"amendment_target", Kind::text, VT_MEMBER(Amendment, target)},
    {"skipping_tetap", VT_MEMBER(Amendment, skipping_tetap)},
    {"group_level", Kind::group_level, VT_MEMBER(Amendment, group[0])},
    {"group_number", Kind::text, VT_MEMBER(Amendment, group[1])},
    {"group_title", Kind::text, VT_MEMBER(Amendment, group[2])},
    {"group_parent_chapter_number", Kind::text, VT_MEMBER(Amendment, group[3])},
    {"group_parent_part_number", Kind::text, VT_MEMBER(Amendment, group[4])},
    {"group_parent_paragraph_number", Kind::text, VT_MEMBER(Amendment, group[5])},
    {"group_title_parts", Kind::lines, VT_MEMBER(Amendment, group_title_parts)},
    {"collecting_group_title", VT_MEMBER(Amendment, collecting_group_title)},
};

// `article_number` is also a field of the hierarchy record. Each table reaches into its own
// struct, so the two values are held apart.
const StateField<Explanation> explanation_fields[] = {
    {"reached_explanation", VT_MEMBER(Explanation, reached)},
    {"in_pasal_demi_pasal", VT_MEMBER(Explanation, in_pasal_demi_pasal)},
    {"article_number", Kind::text, VT_MEMBER(Explanation, article)},
    {"amendment_roman", Kind::text, VT_MEMBER(Explanation, roman)},
    {"amendment_item_number", Kind::integer, VT_MEMBER(Explanation, item_number)},
    {"amendment_target", Kind::text, VT_MEMBER(Explanation, target)},
    {"amendment_item_inline_body", VT_MEMBER(Explanation, inline_body)},
};

// A new record made from these rows starts with both flags False and `number` None, which matches
// a default-built `Annex`.
const StateField<Annex> annex_fields[] = {
    {"reached", VT_MEMBER(Annex, reached)},
    {"is_header", VT_MEMBER(Annex, is_header)},
    {"number", Kind::text, VT_MEMBER(Annex, number)},
};

#undef VT_MEMBER

// The record class's fields of a table.
template <class State, size_t N>
std::vector<Field> record_fields(nb::module_ &m, const StateField<State> (&fields)[N]) {
    nb::object optional = import_attr("typing", "Optional");
    nb::object text = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    std::vector<Field> out;
    for (const StateField<State> &f : fields) {
        // None is the default for the optional kinds; the cases for lines and flags replace it.
        nb::object annotation, value = nb::none();
        switch (f.kind) {
            case Kind::text: annotation = optional[text]; break;
            case Kind::integer: annotation = optional[nb::borrow(reinterpret_cast<PyObject *>(&PyLong_Type))]; break;
            case Kind::lines:
                annotation = import_attr("types", "GenericAlias")(builtin("list"), nb::make_tuple(text));
                // A factory gives each record a list of its own. `dataclass` refuses a plain list
                // as a default, since all instances would share it.
                value = import_attr("dataclasses", "field")(nb::arg("default_factory") = builtin("list"));
                break;
            case Kind::flag:
                annotation = nb::borrow(reinterpret_cast<PyObject *>(&PyBool_Type));
                value = nb::bool_(false);
                break;
            case Kind::operation: annotation = optional[m.attr("AmendmentOperation")]; break;
            case Kind::group_level: annotation = optional[m.attr("AmendmentGroupLevel")]; break;
        }
        out.push_back({f.name.c_str(), annotation, value});
    }
    return out;
}

// ---- copies between the records and the walk state --

// The fields of the record into the struct; a field the record lacks is read
// as its default and marked missing.
template <class State, size_t N>
void load_fields(State &state, nb::handle record, const StateField<State> (&fields)[N]) {
    static_assert(N <= 32, "a state's missing fields are the bits of one word");
    // Cleared first because the loop only adds bits, and `sync_in` loads into a struct that was
    // loaded before.
    state.missing = 0;
    for (size_t i = 0; i < N; ++i) {
        const StateField<State> &f = fields[i];
        // An invalid object means the record has no such attribute. An attribute that holds None
        // is valid and is loaded as None, not counted as missing.
        nb::object value = attr_if_present(record, f.name.ptr());
        // The bit is the row's index: `previous_text` is row 17 counting from 0, so a record
        // without it sets 1 << 17 = 131072.
        if (!value.is_valid()) state.missing |= uint32_t{1} << i;
        // A flag takes the truth of whatever the record holds, so a stored 1 loads as true. Other
        // members take the record's object itself, not a copy: a list in the struct is the
        // record's own list, and a line appended to it shows in the record without a store.
        if (f.flag)
            f.flag(state) = value.is_valid() && truthy(value);
        else if (value.is_valid())
            f.value(state) = std::move(value);
        else
            f.value(state) = f.kind == Kind::lines ? nb::object(nb::list()) : nb::none();
    }
}

// Each field of `state` whose value is no longer the one `read` holds into
// the record (objects by identity); an addition the record lacked when `read`
// was loaded from it is left out.
template <class State, size_t N>
void store_fields(const State &state, const State &read, nb::handle record, const StateField<State> (&fields)[N]) {
    // The accessors give members to write; here they are only read.
    State &now = const_cast<State &>(state), &before = const_cast<State &>(read);
    for (size_t i = 0; i < N; ++i) {
        const StateField<State> &f = fields[i];
        // The bit is taken from `read`, the snapshot, so it tells what the record lacked at load
        // time. Missing fields that are not additions go on to the comparison and are written once
        // a step changes them.
        if (f.addition && (read.missing >> i & 1)) continue;
        if (f.flag) {
            // Written as a real Python bool, and only when it flips. A record that held 1 keeps
            // its 1 as long as the flag stays true.
            if (f.flag(now) != f.flag(before)) nb::setattr(record, f.name, nb::bool_(f.flag(now)));
        } else if (f.value(now).ptr() != f.value(before).ptr()) {
            // Identity decides, not equality. A reset puts in a fresh list, so an empty list
            // replaced by another empty one is still written, whereas None over None is the same
            // object and is skipped.
            nb::setattr(record, f.name, f.value(now));
        }
    }
}

// The walk state of one record, copied in on a call and back at its end.
template <class State>
struct Copy {
    // A borrowed handle: whoever makes the `Copy` must keep the record alive for as long as the
    // copy is used.
    nb::handle record;
    // `read` shares its objects with `state`, so replacing a member shows as a difference but
    // changing a list in place does not.
    State state, read;
    explicit Copy(nb::handle r) : record(r) {
        load(state, r);
        read = state;
    }
    // The snapshot is renewed after the write, so a second call writes only what changed since the
    // first.
    void sync_out() {
        store(state, read, record);
        read = state;
    }
    // Reads the record again after a host's function may have changed it. Struct changes not yet
    // passed through `sync_out` are overwritten, so that call has to come first.
    void sync_in() {
        load(state, record);
        read = state;
    }
};

// Level 3 is the subparagraph. `collecting[3]` is not touched, so ending the gathering of its
// title remains a separate step.
void reset_subparagraph(nb::handle hier) {
    Copy<Hierarchy> c(hier);
    c.state.reset(3);
    c.sync_out();
}

void reset_paragraph(nb::handle hier) {
    Copy<Hierarchy> c(hier);
    // The qualified name reaches the struct version declared in the header. The lambda runs only
    // when a host has replaced `reset_subparagraph`.
    id_regulation::reset_paragraph(c.state, [&](nb::handle reset) {
        // The paragraph's cleared fields go to the record first, so the host's function sees them
        // as it would in plain Python. If that function raises, they stay cleared.
        c.sync_out();
        reset(hier);
        c.sync_in();
    });
    // With the module's own step this writes both levels. After a host's function, the snapshot
    // already holds its changes, so nothing it did is undone.
    c.sync_out();
}

// Only flags that were set are written, so a call while no title is being gathered leaves the
// record as it was.
void stop_title_collection(nb::handle hier) {
    Copy<Hierarchy> c(hier);
    c.state.stop_titles();
    c.sync_out();
}

// Loads the whole record to answer from its four flags, and stores nothing because nothing
// changes.
bool is_collecting_title(nb::handle hier) { return Copy<Hierarchy>(hier).state.collecting_title(); }

// `amendment_item_number` is not among the fields cleared: the number stays until a caller sets
// another.
void clear_amendment_item_context(nb::handle state) {
    Copy<Amendment> c(state);
    c.state.clear_item_context();
    c.sync_out();
}

void init(nb::module_ &m) {
    m.doc() = "Walk state records of the regulation taggers and the transitions the classifiers share.";
    // Has to come before the records are built, because `record_fields` reads both enumerations
    // from the module for the annotations of `AmendmentState`.
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"AmendmentGroupLevel", "AmendmentOperation"});
    nb::object s = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object b = nb::borrow(reinterpret_cast<PyObject *>(&PyBool_Type));
    nb::object os = import_attr("typing", "Optional")[s], no = nb::bool_(false), none = nb::none();

    record(m, "HierarchyContext", "The chapter, part, paragraph, subparagraph and article reached so far.",
           record_fields(m, hierarchy_fields));
    record(m, "AmendmentState", "The amendment items of an amending regulation's article Pasal I.",
           record_fields(m, amendment_fields));
    record(m, "ExplanationState", "The explanation section (PENJELASAN) and its article-by-article part.",
           record_fields(m, explanation_fields));
    // No struct stands behind this record or the two after it, so their fields are spelled out as
    // name, annotation and default.
    record(m, "PointState", "The top-level numbered points of a circular letter.",
           {{"seen_title", b, no}, {"point_number", os, none}});
    record(m, "DecisionState", "The ordinal-word clauses of a decision.",
           {{"seen_declaration", b, no}, {"clause_number", os, none}});
    record(m, "InstructionState", "The ordinal-word instructions of a presidential instruction.",
           {{"seen_declaration", b, no}, {"instruction_number", os, none}});
    record(m, "AnnexState", "The annex section (LAMPIRAN).", record_fields(m, annex_fields));

    // `.none()` makes the binding accept None, so a None record gets as far as the function body
    // instead of being refused at the argument check.
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("reset_subparagraph", &reset_subparagraph, a("hier"),
          nb::sig("def reset_subparagraph(hier: HierarchyContext) -> None"),
          "Clears the subparagraph number, title and gathered title lines.");
    m.def("reset_paragraph", &reset_paragraph, a("hier"),
          nb::sig("def reset_paragraph(hier: HierarchyContext) -> None"),
          "Clears the paragraph number, title and gathered title lines, and the subparagraph under it.");
    m.def("stop_title_collection", &stop_title_collection, a("hier"),
          nb::sig("def stop_title_collection(hier: HierarchyContext) -> None"),
          "Ends the gathering of every section title; gathered lines stay.");
    m.def("is_collecting_title", &is_collecting_title, a("hier"),
          nb::sig("def is_collecting_title(hier: HierarchyContext) -> bool"),
          "Whether a chapter, part, paragraph or subparagraph title is being gathered.");
    m.def("clear_amendment_item_context", &clear_amendment_item_context, a("amendment_state"),
          nb::sig("def clear_amendment_item_context(amendment_state: AmendmentState) -> None"),
          "Clears the current item's operation, target and group fields at an item boundary.");
    // Comes after `reset_subparagraph` is defined on the module, so that the step has the module's
    // own function to tell a host's replacement from.
    reset_subparagraph_step.remember(m);
}

}  // namespace

// Outside the unnamed namespace because the header declares these for other files. The struct's
// type picks the overload, and with it the table.
void load(Hierarchy &state, nb::handle record) { load_fields(state, record, hierarchy_fields); }
void load(Amendment &state, nb::handle record) { load_fields(state, record, amendment_fields); }
void load(Explanation &state, nb::handle record) { load_fields(state, record, explanation_fields); }
void load(Annex &state, nb::handle record) { load_fields(state, record, annex_fields); }

// `read` must be the struct as loaded from this same record, `missing` included. A default-built
// one has no bits set, so a changed `previous_text` would be written even to a record that lacks
// it.
void store(const Hierarchy &state, const Hierarchy &read, nb::handle record) {
    store_fields(state, read, record, hierarchy_fields);
}
void store(const Amendment &state, const Amendment &read, nb::handle record) {
    store_fields(state, read, record, amendment_fields);
}
void store(const Explanation &state, const Explanation &read, nb::handle record) {
    store_fields(state, read, record, explanation_fields);
}
void store(const Annex &state, const Annex &read, nb::handle record) {
    store_fields(state, read, record, annex_fields);
}

void reset_paragraph(Hierarchy &state, const std::function<void(nb::handle reset)> &on_records) {
    // Level 2 is the paragraph. It is cleared before the step runs, so a host's function that is
    // handed the records finds it already empty.
    state.reset(2);
    // Asked on each call, so a replacement made between two calls counts from the next one. In the
    // usual case both levels are cleared in the struct and `on_records` is not called.
    if (reset_subparagraph_step.is_own())
        state.reset(3);
    else
        on_records(reset_subparagraph_step.get());
}
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
