// The mutable records that a document-family tagger threads through its one
// walk over a regulation's elements, and the small state transitions that
// several classifiers share. Plain data records; the structural keys of each
// element are read from them after it is classified.
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/parser/id_regulation/standard_walk.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.states";

namespace names {
const Name subparagraph_number{"subparagraph_number"}, subparagraph_title{"subparagraph_title"},
    subparagraph_title_parts{"subparagraph_title_parts"}, paragraph_number{"paragraph_number"},
    paragraph_title{"paragraph_title"}, paragraph_title_parts{"paragraph_title_parts"},
    collecting_chapter_title{"collecting_chapter_title"}, collecting_part_title{"collecting_part_title"},
    collecting_paragraph_title{"collecting_paragraph_title"},
    collecting_subparagraph_title{"collecting_subparagraph_title"}, reset_subparagraph{"reset_subparagraph"},
    amendment_operation{"amendment_operation"}, amendment_target{"amendment_target"}, group_level{"group_level"},
    group_number{"group_number"}, group_title{"group_title"},
    group_parent_chapter_number{"group_parent_chapter_number"}, group_parent_part_number{"group_parent_part_number"},
    group_parent_paragraph_number{"group_parent_paragraph_number"}, group_title_parts{"group_title_parts"},
    collecting_group_title{"collecting_group_title"};
}  // namespace names

const ModuleHandle this_module{kModule};
// `reset_paragraph` calls it by name.
const ModuleStep reset_subparagraph_step{this_module, "reset_subparagraph"};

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

void set_none(nb::handle obj, const Name &name) { nb::setattr(obj, name, nb::none()); }
void set_false(nb::handle obj, const Name &name) { nb::setattr(obj, name, nb::bool_(false)); }

void reset_subparagraph(nb::handle hier) {
    set_none(hier, names::subparagraph_number);
    set_none(hier, names::subparagraph_title);
    nb::setattr(hier, names::subparagraph_title_parts, nb::list());
}

void reset_paragraph(nb::handle hier) {
    set_none(hier, names::paragraph_number);
    set_none(hier, names::paragraph_title);
    nb::setattr(hier, names::paragraph_title_parts, nb::list());
    this_module.attr(names::reset_subparagraph)(hier);
}

void stop_title_collection(nb::handle hier) {
    for (const Name *n : {&names::collecting_chapter_title, &names::collecting_part_title,
                          &names::collecting_paragraph_title, &names::collecting_subparagraph_title})
        set_false(hier, *n);
}

bool is_collecting_title(nb::handle hier) {
    for (const Name *n : {&names::collecting_chapter_title, &names::collecting_part_title,
                          &names::collecting_paragraph_title, &names::collecting_subparagraph_title})
        if (truthy(hier.attr(*n))) return true;
    return false;
}

void clear_amendment_item_context(nb::handle state) {
    for (const Name *n : {&names::amendment_operation, &names::amendment_target, &names::group_level,
                          &names::group_number, &names::group_title, &names::group_parent_chapter_number,
                          &names::group_parent_part_number, &names::group_parent_paragraph_number})
        set_none(state, *n);
    nb::setattr(state, names::group_title_parts, nb::list());
    set_false(state, names::collecting_group_title);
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

bool state_transitions_are_own() { return reset_subparagraph_step.is_own(); }
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
