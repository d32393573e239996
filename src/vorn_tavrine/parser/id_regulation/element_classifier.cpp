// Classification of one regulation element in the standard (BAB/Pasal) walk,
// and the structural keys each tagged element receives.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.element_classifier";
const ModuleHandle this_module{kModule};

namespace names {
const Name reached_explanation{"reached_explanation"}, tail{"DOCUMENT_TAIL_STRUCTURES"},
    amendment_operation{"amendment_operation"}, value{"value"}, number{"number"}, article_number{"article_number"},
    amendment_item_number{"amendment_item_number"}, amendment_target{"amendment_target"},
    amendment_item_inline_body{"amendment_item_inline_body"}, group_level{"group_level"};
}  // namespace names

nb::dict build_structural_tags(nb::handle reg_structure, nb::handle hier, nb::handle amend, nb::handle expl,
                               nb::handle is_amendment_obj, nb::handle annex) {
    bool in_explanation = truthy(expl.attr(names::reached_explanation));
    bool in_tail = contains(this_module.attr(names::tail), reg_structure);
    bool outside_hierarchy = in_explanation || in_tail;
    bool is_amendment = truthy(is_amendment_obj);
    bool scope = is_amendment && !in_tail;
    nb::object operation = amend.attr(names::amendment_operation);
    bool has_op = scope && !operation.is_none();
    nb::object none = nb::none();

    nb::object item_number = none, target = none, inline_body = nb::bool_(false);
    nb::object group[6] = {none, none, none, none, none, none};
    static const char *group_fields[6] = {"group_level", "group_number", "group_title", "group_parent_chapter_number",
                                          "group_parent_part_number", "group_parent_paragraph_number"};
    if (scope) {
        nb::handle source = in_explanation ? expl : amend;
        item_number = source.attr(names::amendment_item_number);
        target = source.attr(names::amendment_target);
        if (in_explanation) {
            inline_body = expl.attr(names::amendment_item_inline_body);
        } else {
            for (int i = 0; i < 6; ++i) group[i] = amend.attr(group_fields[i]);
            if (!group[0].is_none()) group[0] = group[0].attr(names::value);
        }
    }
    nb::object article = in_tail ? none : (in_explanation ? expl : hier).attr(names::article_number);
    auto hier_field = [&](const char *field) { return outside_hierarchy ? none : hier.attr(field); };

    nb::dict tags;
    tags["regulation_structure"] = reg_structure;
    tags["regulation_chapter_number"] = hier_field("chapter_number");
    tags["regulation_chapter_title"] = hier_field("chapter_title");
    tags["regulation_part_number"] = hier_field("part_number");
    tags["regulation_part_title"] = hier_field("part_title");
    tags["regulation_paragraph_number"] = hier_field("paragraph_number");
    tags["regulation_paragraph_title"] = hier_field("paragraph_title");
    tags["regulation_subparagraph_number"] = hier_field("subparagraph_number");
    tags["regulation_subparagraph_title"] = hier_field("subparagraph_title");
    tags["regulation_article_number"] = article;
    tags["regulation_amendment_item_number"] = item_number;
    tags["regulation_amendment_item_inline_body"] = inline_body;
    tags["regulation_amendment_operation"] = has_op ? operation.attr(names::value) : none;
    tags["regulation_amendment_target"] = target;
    tags["regulation_amendment_group_level"] = group[0];
    tags["regulation_amendment_group_number"] = group[1];
    tags["regulation_amendment_group_title"] = group[2];
    tags["regulation_amendment_group_parent_chapter_number"] = group[3];
    tags["regulation_amendment_group_parent_part_number"] = group[4];
    tags["regulation_amendment_group_parent_paragraph_number"] = group[5];
    tags["regulation_annex_number"] = annex.attr(names::number);
    tags["regulation_point_number"] = none;
    tags["regulation_decision_clause_number"] = none;
    tags["regulation_instruction_number"] = none;
    return tags;
}

void init(nb::module_ &m) {
    m.doc() = "Classification of regulation elements and the structural keys of each tagged element.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"DOCUMENT_TAIL_STRUCTURES", "RegulationStructure"});
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("build_structural_tags", &build_structural_tags, a("reg_structure"), a("hier"), a("amend"), a("expl"),
          a("is_amendment"), a("annex"),
          nb::sig("def build_structural_tags(reg_structure: RegulationStructure, hier: HierarchyContext, "
                  "amend: AmendmentState, expl: ExplanationState, is_amendment: bool, annex: AnnexState) -> dict[str, Any]"),
          "The 24 structural keys of one element of the standard walk, read from its tag and the walk state.");
}

}  // namespace
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
