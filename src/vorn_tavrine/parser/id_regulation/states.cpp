// The mutable records that a document-family tagger threads through its one
// walk over a regulation's elements, and the small state transitions that
// several classifiers share. Plain data records; the structural keys of each
// element are read from them after it is classified.
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/parser/id_regulation/walk_state.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.states";

const ModuleHandle this_module{kModule};
// `reset_paragraph` calls it by name.
const ModuleStep reset_subparagraph_step{this_module, "reset_subparagraph"};

namespace names {
const Name article_number{"article_number"}, previous_text{"previous_text"}, in_article_i{"in_article_i"},
    reached_first_roman{"reached_first_roman"}, amendment_item_number{"amendment_item_number"},
    amendment_operation{"amendment_operation"}, amendment_target{"amendment_target"}, skipping_tetap{"skipping_tetap"},
    group_title_parts{"group_title_parts"}, collecting_group_title{"collecting_group_title"},
    reached_explanation{"reached_explanation"}, in_pasal_demi_pasal{"in_pasal_demi_pasal"},
    amendment_roman{"amendment_roman"}, amendment_item_inline_body{"amendment_item_inline_body"}, reached{"reached"},
    is_header{"is_header"}, number{"number"};
// Per level: the number, the title, its gathered lines, whether it is gathered.
const Name level[4][4] = {
    {Name("chapter_number"), Name("chapter_title"), Name("chapter_title_parts"), Name("collecting_chapter_title")},
    {Name("part_number"), Name("part_title"), Name("part_title_parts"), Name("collecting_part_title")},
    {Name("paragraph_number"), Name("paragraph_title"), Name("paragraph_title_parts"),
     Name("collecting_paragraph_title")},
    {Name("subparagraph_number"), Name("subparagraph_title"), Name("subparagraph_title_parts"),
     Name("collecting_subparagraph_title")}};
// AmendmentState's group fields, in the order of `Amendment::group`.
const Name group[6] = {Name("group_level"),
                       Name("group_number"),
                       Name("group_title"),
                       Name("group_parent_chapter_number"),
                       Name("group_parent_part_number"),
                       Name("group_parent_paragraph_number")};
}  // namespace names

struct Field {
    const char *name;
    nb::object annotation;
    nb::object value;  // a default value or a dataclasses.field
};

nb::object record(nb::module_ &m, const char *name, const char *doc, const std::vector<Field> &fields) {
    ClassBuilder b(m, name);
    b.doc(doc);
    for (const Field &f : fields) b.field(f.name, f.annotation, f.value);
    nb::object cls = b.build();
    import_attr("dataclasses", "dataclass")(cls);
    return cls;
}

// ---- copies between the records and the walk state --

void put(nb::handle record, const Name &name, const nb::object &now, const nb::object &read) {
    if (now.ptr() != read.ptr()) nb::setattr(record, name, now);
}
void put(nb::handle record, const Name &name, bool now, bool read) {
    if (now != read) nb::setattr(record, name, nb::bool_(now));
}

// The walk state of one record, copied in on a call and back at its end.
template <class State>
struct Copy {
    nb::handle record;
    State state, read;
    explicit Copy(nb::handle r) : record(r) {
        load(state, r);
        read = state;
    }
    void sync_out() {
        store(state, read, record);
        read = state;
    }
    void sync_in() {
        load(state, record);
        read = state;
    }
};

void reset_subparagraph(nb::handle hier) {
    Copy<Hierarchy> c(hier);
    c.state.reset(3);
    c.sync_out();
}

void reset_paragraph(nb::handle hier) {
    Copy<Hierarchy> c(hier);
    c.state.reset(2);
    if (reset_subparagraph_step.is_own()) {
        c.state.reset(3);
    } else {
        c.sync_out();
        reset_subparagraph_step.call(hier);
        c.sync_in();
    }
    c.sync_out();
}

void stop_title_collection(nb::handle hier) {
    Copy<Hierarchy> c(hier);
    c.state.stop_titles();
    c.sync_out();
}

bool is_collecting_title(nb::handle hier) { return Copy<Hierarchy>(hier).state.collecting_title(); }

void clear_amendment_item_context(nb::handle state) {
    Copy<Amendment> c(state);
    c.state.clear_item_context();
    c.sync_out();
}

void init(nb::module_ &m) {
    m.doc() = "Walk state records of the regulation taggers and the transitions the classifiers share.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"AmendmentGroupLevel", "AmendmentOperation"});
    nb::object s = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object i = nb::borrow(reinterpret_cast<PyObject *>(&PyLong_Type));
    nb::object b = nb::borrow(reinterpret_cast<PyObject *>(&PyBool_Type));
    nb::object optional = import_attr("typing", "Optional");
    nb::object os = optional[s], oi = optional[i], none = nb::none(), no = nb::bool_(false);
    nb::object strings = import_attr("types", "GenericAlias")(builtin("list"), nb::make_tuple(s));
    auto lines = [] { return import_attr("dataclasses", "field")(nb::arg("default_factory") = builtin("list")); };

    record(m, "HierarchyContext", "The chapter, part, paragraph, subparagraph and article reached so far.",
           {{"chapter_number", os, none},
            {"chapter_title", os, none},
            {"chapter_title_parts", strings, lines()},
            {"part_number", os, none},
            {"part_title", os, none},
            {"part_title_parts", strings, lines()},
            {"paragraph_number", os, none},
            {"paragraph_title", os, none},
            {"paragraph_title_parts", strings, lines()},
            {"subparagraph_number", os, none},
            {"subparagraph_title", os, none},
            {"subparagraph_title_parts", strings, lines()},
            {"article_number", os, none},
            {"collecting_chapter_title", b, no},
            {"collecting_part_title", b, no},
            {"collecting_paragraph_title", b, no},
            {"collecting_subparagraph_title", b, no},
            // The text of the element classified last, which tells a heading
            // from a reference that a line break put at an element's start.
            {"previous_text", os, none}});
    record(m, "AmendmentState", "The amendment items of an amending regulation's article Pasal I.",
           {{"in_article_i", b, no},
            {"reached_first_roman", b, no},
            {"amendment_item_number", oi, none},
            {"amendment_operation", optional[m.attr("AmendmentOperation")], none},
            {"amendment_target", os, none},
            {"skipping_tetap", b, no},
            {"group_level", optional[m.attr("AmendmentGroupLevel")], none},
            {"group_number", os, none},
            {"group_title", os, none},
            {"group_parent_chapter_number", os, none},
            {"group_parent_part_number", os, none},
            {"group_parent_paragraph_number", os, none},
            {"group_title_parts", strings, lines()},
            {"collecting_group_title", b, no}});
    record(m, "ExplanationState", "The explanation section (PENJELASAN) and its article-by-article part.",
           {{"reached_explanation", b, no},
            {"in_pasal_demi_pasal", b, no},
            {"article_number", os, none},
            {"amendment_roman", os, none},
            {"amendment_item_number", oi, none},
            {"amendment_target", os, none},
            {"amendment_item_inline_body", b, no}});
    record(m, "PointState", "The top-level numbered points of a circular letter.",
           {{"seen_title", b, no}, {"point_number", os, none}});
    record(m, "DecisionState", "The ordinal-word clauses of a decision.",
           {{"seen_declaration", b, no}, {"clause_number", os, none}});
    record(m, "InstructionState", "The ordinal-word instructions of a presidential instruction.",
           {{"seen_declaration", b, no}, {"instruction_number", os, none}});
    record(m, "AnnexState", "The annex section (LAMPIRAN).",
           {{"reached", b, no}, {"is_header", b, no}, {"number", os, none}});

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
    reset_subparagraph_step.remember(m);
}

}  // namespace

void load(Hierarchy &state, nb::handle record) {
    for (int l = 0; l < 4; ++l) {
        state.number[l] = record.attr(names::level[l][0]);
        state.title[l] = record.attr(names::level[l][1]);
        state.parts[l] = record.attr(names::level[l][2]);
        state.collecting[l] = truthy(record.attr(names::level[l][3]));
    }
    state.article = record.attr(names::article_number);
    nb::object previous = attr_if_present(record, names::previous_text.ptr());
    state.has_previous_text = previous.is_valid();
    state.previous_text = previous.is_valid() ? previous : nb::none();
}

void store(const Hierarchy &state, const Hierarchy &read, nb::handle record) {
    for (int l = 0; l < 4; ++l) {
        put(record, names::level[l][0], state.number[l], read.number[l]);
        put(record, names::level[l][1], state.title[l], read.title[l]);
        put(record, names::level[l][2], state.parts[l], read.parts[l]);
        put(record, names::level[l][3], state.collecting[l], read.collecting[l]);
    }
    put(record, names::article_number, state.article, read.article);
    if (state.has_previous_text) put(record, names::previous_text, state.previous_text, read.previous_text);
}

void load(Amendment &state, nb::handle record) {
    state.in_article_i = truthy(record.attr(names::in_article_i));
    state.reached_first_roman = truthy(record.attr(names::reached_first_roman));
    state.item_number = record.attr(names::amendment_item_number);
    state.operation = record.attr(names::amendment_operation);
    state.target = record.attr(names::amendment_target);
    state.skipping_tetap = truthy(record.attr(names::skipping_tetap));
    for (int i = 0; i < 6; ++i) state.group[i] = record.attr(names::group[i]);
    state.group_title_parts = record.attr(names::group_title_parts);
    state.collecting_group_title = truthy(record.attr(names::collecting_group_title));
}

void store(const Amendment &state, const Amendment &read, nb::handle record) {
    put(record, names::in_article_i, state.in_article_i, read.in_article_i);
    put(record, names::reached_first_roman, state.reached_first_roman, read.reached_first_roman);
    put(record, names::amendment_item_number, state.item_number, read.item_number);
    put(record, names::amendment_operation, state.operation, read.operation);
    put(record, names::amendment_target, state.target, read.target);
    put(record, names::skipping_tetap, state.skipping_tetap, read.skipping_tetap);
    for (int i = 0; i < 6; ++i) put(record, names::group[i], state.group[i], read.group[i]);
    put(record, names::group_title_parts, state.group_title_parts, read.group_title_parts);
    put(record, names::collecting_group_title, state.collecting_group_title, read.collecting_group_title);
}

void load(Explanation &state, nb::handle record) {
    state.reached = truthy(record.attr(names::reached_explanation));
    state.in_pasal_demi_pasal = truthy(record.attr(names::in_pasal_demi_pasal));
    state.article = record.attr(names::article_number);
    state.roman = record.attr(names::amendment_roman);
    state.item_number = record.attr(names::amendment_item_number);
    state.target = record.attr(names::amendment_target);
    state.inline_body = truthy(record.attr(names::amendment_item_inline_body));
}

void store(const Explanation &state, const Explanation &read, nb::handle record) {
    put(record, names::reached_explanation, state.reached, read.reached);
    put(record, names::in_pasal_demi_pasal, state.in_pasal_demi_pasal, read.in_pasal_demi_pasal);
    put(record, names::article_number, state.article, read.article);
    put(record, names::amendment_roman, state.roman, read.roman);
    put(record, names::amendment_item_number, state.item_number, read.item_number);
    put(record, names::amendment_target, state.target, read.target);
    put(record, names::amendment_item_inline_body, state.inline_body, read.inline_body);
}

void load(Annex &state, nb::handle record) {
    state.reached = truthy(record.attr(names::reached));
    state.is_header = truthy(record.attr(names::is_header));
    state.number = record.attr(names::number);
}

void store(const Annex &state, const Annex &read, nb::handle record) {
    put(record, names::reached, state.reached, read.reached);
    put(record, names::is_header, state.is_header, read.is_header);
    put(record, names::number, state.number, read.number);
}

bool subparagraph_reset_is_own() { return reset_subparagraph_step.is_own(); }
nb::object subparagraph_reset() { return reset_subparagraph_step.get(); }
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
