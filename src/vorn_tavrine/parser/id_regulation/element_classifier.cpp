// Classification of one regulation element in the standard (BAB/Pasal) walk,
// and the structural keys each tagged element receives.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/name_literal.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/parser/id_regulation/standard_walk.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.element_classifier";
const ModuleHandle this_module{kModule};

namespace names {
const Name reached_explanation{"reached_explanation"}, tail{"DOCUMENT_TAIL_STRUCTURES"},
    amendment_operation{"amendment_operation"}, value{"value"}, number{"number"}, article_number{"article_number"},
    amendment_item_number{"amendment_item_number"}, amendment_target{"amendment_target"},
    amendment_item_inline_body{"amendment_item_inline_body"}, group_level{"group_level"}, text{"text"},
    metadata{"metadata"};
}  // namespace names

// ---- hierarchy headers and their titles --

nb::object utils_call(const char *name, nb::handle arg) { return this_module.attr(name)(arg); }

// `resolve_inline_title` of a group that may not have taken part.
nb::object inline_title(const re::Match &m, size_t g) {
    return utils_call("resolve_inline_title", m.has(g) ? nb::object(str(m.group(g))) : nb::none());
}

bool catchword(const re::Match &m) {
    if (!m.has(2)) return false;
    return utils_call("resolve_inline_title", str(m.group(2))).is_none();
}

struct Level {
    const char *pattern;
    const char *number_field, *title_field, *parts_field, *collecting_field;
    const char *header_tag, *title_tag;
};
constexpr Level kLevels[4] = {
    {"CHAPTER_RE", "chapter_number", "chapter_title", "chapter_title_parts", "collecting_chapter_title",
     "CHAPTER_HEADER", "CHAPTER_TITLE"},
    {"PART_RE", "part_number", "part_title", "part_title_parts", "collecting_part_title", "PART_HEADER", "PART_TITLE"},
    {"PARAGRAPH_RE", "paragraph_number", "paragraph_title", "paragraph_title_parts", "collecting_paragraph_title",
     "PARAGRAPH_HEADER", "PARAGRAPH_TITLE"},
    {"SUBPARAGRAPH_RE", "subparagraph_number", "subparagraph_title", "subparagraph_title_parts",
     "collecting_subparagraph_title", "SUBPARAGRAPH_HEADER", "SUBPARAGRAPH_TITLE"},
};

nb::object tag(nb::handle member) { return this_module.attr(VT_NAME("RegulationStructure")).attr(member); }
nb::object tag(const char *member) { return this_module.attr(VT_NAME("RegulationStructure")).attr(member); }

nb::object classify_hierarchy_header(nb::handle text_obj, nb::handle hier) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    for (int level = 0; level < 4; ++level) {
        const Level &l = kLevels[level];
        auto m = utils::regulation_pattern(l.pattern).match(subject);
        if (!m) continue;
        if (level == 3 && catchword(*m)) return nb::none();
        nb::object number;
        if (level == 0)
            number = this_module.attr(VT_NAME("num_to_str"))(utils_call("parse_roman_numeral", str(m->group(1))));
        else if (level == 1)
            number =
                this_module.attr(VT_NAME("num_to_str"))(utils_call("parse_indonesian_part_number", str(m->group(1))));
        else
            number = str(m->group(1));
        nb::setattr(hier, l.number_field, number);
        this_module.attr(VT_NAME("stop_title_collection"))(hier);
        nb::object title = inline_title(*m, 2);
        nb::setattr(hier, l.title_field, title);
        if (title.is_none()) {
            nb::setattr(hier, l.parts_field, nb::list());
            nb::setattr(hier, l.collecting_field, nb::bool_(true));
        }
        if (level == 0) {
            nb::setattr(hier, VT_NAME("part_number"), nb::none());
            nb::setattr(hier, VT_NAME("part_title"), nb::none());
            nb::setattr(hier, VT_NAME("part_title_parts"), nb::list());
        }
        nb::setattr(hier, VT_NAME("article_number"), nb::none());
        if (level <= 1) this_module.attr(VT_NAME("reset_paragraph"))(hier);
        if (level == 2) this_module.attr(VT_NAME("reset_subparagraph"))(hier);
        return tag(l.header_tag);
    }
    return nb::none();
}

nb::object collect_section_title(nb::handle text_obj, nb::handle hier) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    for (int level = 0; level < 4; ++level) {
        const Level &l = kLevels[level];
        if (!truthy(hier.attr(l.collecting_field))) continue;
        if (!truthy(utils_call("is_meaningful_title", text_obj))) continue;
        bool accepted;
        if (level == 0)
            accepted = equal(text_obj, text_obj.attr(VT_NAME("upper"))()) &&
                       !utils::regulation_pattern("PART_RE").match(subject);
        else if (level == 1)
            accepted = !utils::regulation_pattern("PARAGRAPH_RE").match(subject);
        else
            accepted = !utils::regulation_pattern("ARTICLE_HEADER_RE").match(subject);
        if (!accepted) continue;
        nb::object parts = hier.attr(l.parts_field);
        parts.attr(VT_NAME("append"))(text_obj);
        nb::setattr(hier, l.title_field, nb::str(" ").attr(VT_NAME("join"))(parts));
        return tag(l.title_tag);
    }
    return nb::none();
}

// ---- article headers --

nb::object classify_numeric_article_header(nb::handle article_match, nb::handle hier, nb::handle amend,
                                           nb::handle is_amendment) {
    this_module.attr(VT_NAME("stop_title_collection"))(hier);
    nb::object target = article_match.attr(VT_NAME("group"))(1);
    if (truthy(is_amendment) && truthy(amend.attr(VT_NAME("in_article_i")))) {
        nb::setattr(amend, VT_NAME("collecting_group_title"), nb::bool_(false));
        for (const char *f : {"group_level", "group_number", "group_title", "group_parent_chapter_number",
                              "group_parent_part_number", "group_parent_paragraph_number"})
            nb::setattr(amend, f, nb::none());
        nb::setattr(amend, VT_NAME("group_title_parts"), nb::list());
        nb::setattr(hier, VT_NAME("article_number"), nb::str("I"));
        nb::setattr(amend, VT_NAME("amendment_target"), target);
        return tag(VT_NAME("AMENDMENT_TARGET_ARTICLE_HEADER"));
    }
    nb::setattr(hier, VT_NAME("article_number"), target);
    nb::setattr(amend, VT_NAME("amendment_item_number"), nb::none());
    this_module.attr(VT_NAME("clear_amendment_item_context"))(amend);
    nb::setattr(amend, VT_NAME("skipping_tetap"), nb::bool_(false));
    return tag(VT_NAME("ARTICLE_HEADER"));
}

nb::object classify_article_header(nb::handle text_obj, nb::handle hier, nb::handle amend, nb::handle is_amendment) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (truthy(is_amendment)) {
        if (auto m = utils::regulation_pattern("ARTICLE_ROMAN_RE").match(subject)) {
            std::string roman(m->group(1));
            nb::setattr(hier, VT_NAME("article_number"), str(roman));
            bool article_i = roman == "I";
            nb::setattr(amend, VT_NAME("in_article_i"), nb::bool_(article_i));
            if (!article_i) {
                nb::setattr(amend, VT_NAME("amendment_item_number"), nb::none());
                this_module.attr(VT_NAME("clear_amendment_item_context"))(amend);
                nb::setattr(amend, VT_NAME("skipping_tetap"), nb::bool_(false));
            }
            nb::setattr(amend, VT_NAME("reached_first_roman"), nb::bool_(true));
            this_module.attr(VT_NAME("stop_title_collection"))(hier);
            return tag(VT_NAME("ARTICLE_HEADER"));
        }
    }
    // The classifier's own helper patterns decide; the step reads the number
    // from the match object of the host-visible pattern.
    for (const char *name : {"ARTICLE_HEADER_RE", "ARTICLE_HEADER_PREFIX_RE"}) {
        if (auto own = utils::regulation_pattern(name).match(subject)) {
            // Outside the items of "Pasal I", a heading whose number goes back
            // or that continues the sentence of the element before is a
            // reference a line break put here.
            if (!(truthy(is_amendment) && truthy(amend.attr(VT_NAME("in_article_i")))) &&
                heading_is_reference(str(own->group(1)), hier.attr(VT_NAME("article_number")),
                                     nb::getattr(hier, VT_NAME("previous_text"), nb::none())))
                return nb::none();
            nb::object m = this_module.attr(name).attr(VT_NAME("match"))(text_obj);
            return this_module.attr(VT_NAME("_classify_numeric_article_header"))(m, hier, amend, is_amendment);
        }
    }
    return nb::none();
}

// ---- amendment items --

nb::tuple handle_amendment_item(nb::handle text_obj, nb::handle amend) {
    nb::object f = nb::bool_(false);
    nb::object group = this_module.attr(VT_NAME("match_amendment_group_header"))(text_obj);
    if (!group.is_none()) {
        nb::setattr(amend, VT_NAME("group_level"), item(group, 0));
        nb::setattr(amend, VT_NAME("group_number"), item(group, 1));
        nb::setattr(amend, VT_NAME("group_title"), item(group, 2));
        nb::setattr(amend, VT_NAME("collecting_group_title"), nb::bool_(item(group, 2).is_none()));
        nb::setattr(amend, VT_NAME("group_title_parts"), nb::list());
        return nb::make_tuple(tag(VT_NAME("AMENDMENT_GROUP_HEADER")), f);
    }
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    bool meaningful = truthy(this_module.attr(VT_NAME("is_meaningful_title"))(text_obj));
    auto item_match = utils::regulation_pattern("AMENDMENT_ITEM_RE").match(subject);
    bool tail = truthy(this_module.attr(VT_NAME("is_enactment_tail_start"))(text_obj));
    if (truthy(amend.attr(VT_NAME("collecting_group_title"))) && meaningful && !item_match && !tail) {
        nb::object parts = amend.attr(VT_NAME("group_title_parts"));
        parts.attr(VT_NAME("append"))(text_obj);
        nb::setattr(amend, VT_NAME("group_title"), nb::str(" ").attr(VT_NAME("join"))(parts));
        return nb::make_tuple(tag(VT_NAME("AMENDMENT_GROUP_TITLE")), f);
    }
    if (meaningful) nb::setattr(amend, VT_NAME("collecting_group_title"), f);
    bool is_directive = item_match && utils::regulation_pattern("AMENDMENT_DIRECTIVE_LEAD_RE").match(subject);
    if (tail) {
        nb::setattr(amend, VT_NAME("skipping_tetap"), f);
        return nb::make_tuple(tag(VT_NAME("ENACTMENT_TAIL")), nb::bool_(true));
    }
    if (is_directive && truthy(this_module.attr(VT_NAME("is_tetap_only"))(text_obj))) {
        nb::setattr(amend, VT_NAME("skipping_tetap"), nb::bool_(true));
        nb::setattr(amend, VT_NAME("amendment_item_number"), nb::int_(str(item_match->group(1))));
        this_module.attr(VT_NAME("clear_amendment_item_context"))(amend);
        return nb::make_tuple(tag(VT_NAME("AMENDMENT_ITEM_SKIPPED")), f);
    }
    if (is_directive) {
        nb::object op_match = this_module.attr(VT_NAME("AMENDMENT_OPERATION_RE")).attr(VT_NAME("search"))(text_obj);
        if (!op_match.is_none()) {
            nb::setattr(amend, VT_NAME("skipping_tetap"), f);
            nb::object number = nb::int_(str(item_match->group(1)));
            nb::object operation =
                this_module.attr(VT_NAME("OPERATION_MAP"))
                    .attr(VT_NAME("get"))(op_match.attr(VT_NAME("group"))(1).attr(VT_NAME("lower"))());
            nb::object target = this_module.attr(VT_NAME("extract_amendment_target"))(text_obj, operation, op_match);
            this_module.attr(VT_NAME("clear_amendment_item_context"))(amend);
            nb::setattr(amend, VT_NAME("amendment_item_number"), number);
            nb::setattr(amend, VT_NAME("amendment_operation"), operation);
            nb::setattr(amend, VT_NAME("amendment_target"), target);
            nb::object subject_target = this_module.attr(VT_NAME("extract_amendment_group_subject"))(text_obj);
            if (!subject_target.is_none()) {
                nb::setattr(amend, VT_NAME("group_level"), subject_target.attr(VT_NAME("level")));
                nb::setattr(amend, VT_NAME("group_number"), subject_target.attr(VT_NAME("number")));
                nb::setattr(amend, VT_NAME("group_parent_chapter_number"),
                            subject_target.attr(VT_NAME("parent_chapter_number")));
                nb::setattr(amend, VT_NAME("group_parent_part_number"),
                            subject_target.attr(VT_NAME("parent_part_number")));
                nb::setattr(amend, VT_NAME("group_parent_paragraph_number"),
                            subject_target.attr(VT_NAME("parent_paragraph_number")));
            }
            return nb::make_tuple(tag(VT_NAME("AMENDMENT_ITEM_DIRECTIVE")), f);
        }
    }
    return nb::make_tuple(
        (truthy(amend.attr(VT_NAME("skipping_tetap"))) ? tag(VT_NAME("AMENDMENT_ITEM_SKIPPED")) : tag(VT_NAME("BODY"))),
        f);
}

// ---- explanation section --

nb::object set_and_tag(nb::handle expl, std::initializer_list<std::pair<const char *, nb::object>> fields,
                       const char *member) {
    for (const auto &[name, value] : fields) nb::setattr(expl, name, value);
    return tag(member);
}

nb::object classify_roman_article_in_explanation(nb::handle roman, nb::handle expl) {
    if (equal(roman, expl.attr(VT_NAME("amendment_roman")))) return tag(VT_NAME("EXPLANATION_BODY"));
    return set_and_tag(expl,
                       {{"amendment_roman", nb::borrow(roman)},
                        {"article_number", nb::borrow(roman)},
                        {"amendment_item_number", nb::none()},
                        {"amendment_target", nb::none()}},
                       "EXPLANATION_AMENDMENT_ITEM");
}

nb::object roman_in_scope(nb::handle expl) {
    nb::object roman = expl.attr(VT_NAME("amendment_roman"));
    if (roman.is_none()) {
        roman = nb::str("I");
        nb::setattr(expl, VT_NAME("amendment_roman"), roman);
    }
    return roman;
}

nb::object classify_amendment_explanation_element(nb::handle text_obj, nb::handle expl) {
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (auto m = utils::regulation_pattern("EXPLANATION_AMENDMENT_ITEM_RE").match(subject)) {
        nb::object roman = str(m->group(1)).attr(VT_NAME("upper"))();
        return set_and_tag(expl,
                           {{"amendment_roman", roman},
                            {"article_number", roman},
                            {"amendment_item_number", nb::int_(str(m->group(2)))},
                            {"amendment_target", nb::none()}},
                           "EXPLANATION_AMENDMENT_ITEM");
    }
    if (auto m = utils::regulation_pattern("EXPLANATION_ANGKA_RE").match(subject)) {
        nb::object roman = roman_in_scope(expl);
        return set_and_tag(expl,
                           {{"article_number", roman},
                            {"amendment_item_number", nb::int_(str(m->group(1)))},
                            {"amendment_target", nb::none()}},
                           "EXPLANATION_AMENDMENT_ITEM");
    }
    if (auto m = utils::regulation_pattern("EXPLANATION_ANGKA_PREFIX_RE").match(subject)) {
        nb::object roman = roman_in_scope(expl);
        return set_and_tag(
            expl,
            {{"article_number", roman},
             {"amendment_item_number", nb::int_(str(m->group(1)))},
             {"amendment_target", this_module.attr(VT_NAME("match_explanation_article"))(str(m->group(2)))},
             {"amendment_item_inline_body", nb::bool_(true)}},
            "EXPLANATION_AMENDMENT_ITEM");
    }
    if (auto m = utils::regulation_pattern("ARTICLE_ROMAN_RE").match(subject))
        return this_module.attr(VT_NAME("_classify_roman_article_in_explanation"))(
            str(m->group(1)).attr(VT_NAME("upper"))(), expl);
    for (const char *name : {"ARTICLE_HEADER_RE", "ARTICLE_HEADER_PREFIX_RE"})
        if (auto m = utils::regulation_pattern(name).match(subject))
            return set_and_tag(expl, {{"amendment_target", str(m->group(1))}}, "EXPLANATION_ARTICLE_HEADER");
    return (expl.attr(VT_NAME("article_number")).is_none() ? tag(VT_NAME("EXPLANATION"))
                                                           : tag(VT_NAME("EXPLANATION_BODY")));
}

nb::object classify_explanation_element(nb::handle text_obj, nb::handle expl, nb::handle is_amendment) {
    nb::setattr(expl, VT_NAME("amendment_item_inline_body"), nb::bool_(false));
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (utils::regulation_pattern("PASAL_DEMI_PASAL_RE").search(subject))
        return set_and_tag(
            expl,
            {{"in_pasal_demi_pasal", nb::bool_(true)}, {"article_number", nb::none()}, {"amendment_roman", nb::none()}},
            "EXPLANATION");
    if (!truthy(expl.attr(VT_NAME("in_pasal_demi_pasal")))) return tag(VT_NAME("EXPLANATION"));
    if (truthy(is_amendment))
        return this_module.attr(VT_NAME("_classify_amendment_explanation_element"))(text_obj, expl);
    nb::object number = this_module.attr(VT_NAME("match_explanation_article"))(text_obj);
    if (!number.is_none()) return set_and_tag(expl, {{"article_number", number}}, "EXPLANATION_ARTICLE_HEADER");
    return (expl.attr(VT_NAME("article_number")).is_none() ? tag(VT_NAME("EXPLANATION"))
                                                           : tag(VT_NAME("EXPLANATION_BODY")));
}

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
    static const char *group_fields[6] = {"group_level",
                                          "group_number",
                                          "group_title",
                                          "group_parent_chapter_number",
                                          "group_parent_part_number",
                                          "group_parent_paragraph_number"};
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
    auto hier_field = [&](nb::handle field) { return outside_hierarchy ? none : hier.attr(field); };

    nb::dict tags;
    tags[VT_NAME("regulation_structure")] = reg_structure;
    tags[VT_NAME("regulation_chapter_number")] = hier_field(VT_NAME("chapter_number"));
    tags[VT_NAME("regulation_chapter_title")] = hier_field(VT_NAME("chapter_title"));
    tags[VT_NAME("regulation_part_number")] = hier_field(VT_NAME("part_number"));
    tags[VT_NAME("regulation_part_title")] = hier_field(VT_NAME("part_title"));
    tags[VT_NAME("regulation_paragraph_number")] = hier_field(VT_NAME("paragraph_number"));
    tags[VT_NAME("regulation_paragraph_title")] = hier_field(VT_NAME("paragraph_title"));
    tags[VT_NAME("regulation_subparagraph_number")] = hier_field(VT_NAME("subparagraph_number"));
    tags[VT_NAME("regulation_subparagraph_title")] = hier_field(VT_NAME("subparagraph_title"));
    tags[VT_NAME("regulation_article_number")] = article;
    tags[VT_NAME("regulation_amendment_item_number")] = item_number;
    tags[VT_NAME("regulation_amendment_item_inline_body")] = inline_body;
    tags[VT_NAME("regulation_amendment_operation")] = has_op ? operation.attr(names::value) : none;
    tags[VT_NAME("regulation_amendment_target")] = target;
    tags[VT_NAME("regulation_amendment_group_level")] = group[0];
    tags[VT_NAME("regulation_amendment_group_number")] = group[1];
    tags[VT_NAME("regulation_amendment_group_title")] = group[2];
    tags[VT_NAME("regulation_amendment_group_parent_chapter_number")] = group[3];
    tags[VT_NAME("regulation_amendment_group_parent_part_number")] = group[4];
    tags[VT_NAME("regulation_amendment_group_parent_paragraph_number")] = group[5];
    tags[VT_NAME("regulation_annex_number")] = annex.attr(names::number);
    tags[VT_NAME("regulation_point_number")] = none;
    tags[VT_NAME("regulation_decision_clause_number")] = none;
    tags[VT_NAME("regulation_instruction_number")] = none;
    return tags;
}

// ---- the standard classifier --

// Whether a closing line may open the enactment tail where the walk stands:
// always once an article is open; before, only a line that is no gazette
// header, and in an amending regulation only after its "Pasal I".
bool tail_may_open(const re::Subject &subject, bool article_open, bool amending, bool reached_first_roman) {
    if (article_open) return true;
    if (amending && !reached_first_roman) return false;
    return utils::regulation_pattern("ENACTMENT_START_RE").match(subject) ||
           !utils::regulation_pattern("GAZETTE_HEADER_START_RE").match(subject);
}
bool tail_may_open(nb::handle text, bool article_open, bool amending, bool reached_first_roman) {
    std::string utf8 = to_utf8(text);
    re::Subject subject(utf8);
    return tail_may_open(subject, article_open, amending, reached_first_roman);
}

nb::tuple classify_element_once(nb::handle text, nb::handle hier, nb::handle amend, nb::handle is_amendment,
                                nb::handle expl, nb::handle reached_tail, nb::handle annex);

nb::tuple classify_element(nb::handle text, nb::handle hier, nb::handle amend, nb::handle is_amendment, nb::handle expl,
                           nb::handle reached_tail, nb::handle annex) {
    nb::tuple classified = classify_element_once(text, hier, amend, is_amendment, expl, reached_tail, annex);
    // A host's context written without the field keeps working; the
    // wrapped-reference test then reads no previous text.
    if (nb::hasattr(hier, VT_NAME("previous_text"))) nb::setattr(hier, VT_NAME("previous_text"), text);
    return classified;
}

nb::tuple classify_element_once(nb::handle text, nb::handle hier, nb::handle amend, nb::handle is_amendment,
                                nb::handle expl, nb::handle reached_tail, nb::handle annex) {
    nb::object flag = nb::bool_(truthy(reached_tail));
    if (truthy(annex.attr(VT_NAME("reached"))))
        return nb::make_tuple(
            (truthy(annex.attr(VT_NAME("is_header"))) ? tag(VT_NAME("ANNEX_HEADER")) : tag(VT_NAME("ANNEX"))), flag);
    if (truthy(expl.attr(VT_NAME("reached_explanation"))))
        return nb::make_tuple(this_module.attr(VT_NAME("_classify_explanation_element"))(text, expl, is_amendment),
                              flag);
    if (truthy(flag)) return nb::make_tuple(tag(VT_NAME("ENACTMENT_TAIL")), nb::bool_(true));
    bool amending = truthy(is_amendment);
    bool in_item_body =
        amending && truthy(amend.attr(VT_NAME("in_article_i"))) && truthy(amend.attr(VT_NAME("reached_first_roman")));
    if (!in_item_body) {
        nb::object t = this_module.attr(VT_NAME("_classify_hierarchy_header"))(text, hier);
        if (truthy(t)) return nb::make_tuple(t, flag);
    }
    nb::object t = this_module.attr(VT_NAME("_classify_article_header"))(text, hier, amend, is_amendment);
    if (truthy(t)) return nb::make_tuple(t, flag);
    if (!in_item_body) {
        t = this_module.attr(VT_NAME("_collect_section_title"))(text, hier);
        if (truthy(t)) return nb::make_tuple(t, flag);
    }
    if (in_item_body) {
        nb::tuple pair = nb::cast<nb::tuple>(this_module.attr(VT_NAME("_handle_amendment_item"))(text, amend));
        nb::object rs = pair[0];
        for (const char *member :
             {"AMENDMENT_ITEM_DIRECTIVE", "AMENDMENT_ITEM_SKIPPED", "AMENDMENT_GROUP_HEADER", "AMENDMENT_GROUP_TITLE"})
            if (equal(rs, tag(member))) {
                nb::setattr(hier, VT_NAME("article_number"), nb::str("I"));
                break;
            }
        return pair;
    }
    // The closing block follows the articles: before any article a gazette
    // header (a cover line above the title) is front matter, and so is every
    // closing line of an amending regulation before its "Pasal I" or its
    // first plain article.
    if (truthy(this_module.attr(VT_NAME("is_enactment_tail_start"))(text)) &&
        tail_may_open(text, !hier.attr(VT_NAME("article_number")).is_none(), amending,
                      truthy(amend.attr(VT_NAME("reached_first_roman")))))
        return nb::make_tuple(tag(VT_NAME("ENACTMENT_TAIL")), nb::bool_(true));
    if (!(truthy(this_module.attr(VT_NAME("is_collecting_title"))(hier)) &&
          !truthy(this_module.attr(VT_NAME("is_meaningful_title"))(text))))
        this_module.attr(VT_NAME("stop_title_collection"))(hier);
    return nb::make_tuple(
        (hier.attr(VT_NAME("article_number")).is_none() ? tag(VT_NAME("FRONT_MATTER")) : tag(VT_NAME("BODY"))), flag);
}

// ---- decision clauses and presidential instructions --

struct ListFamily {
    const char *number_field, *declaration_pattern, *header_pattern, *header_group, *header_tag;
    bool declaration_searched;
};
const ListFamily kDecision{"clause_number", "DECISION_DECLARATION_RE", "DECISION_CLAUSE_HEADER_RE",
                           "clause_number", "DECISION_CLAUSE_HEADER",  false};
const ListFamily kInstruction{"instruction_number", "INSTRUCTION_DECLARATION_RE", "INSTRUCTION_HEADER_RE",
                              "instruction_number", "INSTRUCTION_HEADER",         true};

nb::tuple classify_list_element(const ListFamily &family, nb::handle text_obj, nb::handle state,
                                nb::handle reached_tail, nb::handle annex) {
    nb::object flag = nb::bool_(truthy(reached_tail));
    if (truthy(annex.attr(VT_NAME("reached"))))
        return nb::make_tuple(
            (truthy(annex.attr(VT_NAME("is_header"))) ? tag(VT_NAME("ANNEX_HEADER")) : tag(VT_NAME("ANNEX"))), flag);
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (!truthy(state.attr(VT_NAME("seen_declaration")))) {
        const re::Pattern &p = utils::regulation_pattern(family.declaration_pattern);
        bool found = family.declaration_searched ? p.search(subject).has_value() : p.match(subject).has_value();
        if (found) nb::setattr(state, VT_NAME("seen_declaration"), nb::bool_(true));
    }
    if (truthy(flag)) return nb::make_tuple(tag(VT_NAME("ENACTMENT_TAIL")), nb::bool_(true));
    if (truthy(state.attr(VT_NAME("seen_declaration")))) {
        nb::object m = this_module.attr(VT_NAME("match_ordinal_header_re"))(this_module.attr(family.header_pattern),
                                                                            nb::str(family.header_group), text_obj);
        if (!m.is_none()) {
            nb::object number = this_module.attr(VT_NAME("parse_indonesian_part_number"))(
                m.attr(VT_NAME("group"))(family.header_group));
            if (!number.is_none()) {
                nb::setattr(state, family.number_field, nb::str(number));
                return nb::make_tuple(tag(family.header_tag), flag);
            }
        }
    }
    if (truthy(this_module.attr(VT_NAME("is_enactment_tail_start"))(text_obj)))
        return nb::make_tuple(tag(VT_NAME("ENACTMENT_TAIL")), nb::bool_(true));
    return nb::make_tuple(
        (state.attr(family.number_field).is_none() ? tag(VT_NAME("FRONT_MATTER")) : tag(VT_NAME("BODY"))), flag);
}

nb::tuple classify_decision_element(nb::handle text, nb::handle decision, nb::handle reached_tail, nb::handle annex) {
    return classify_list_element(kDecision, text, decision, reached_tail, annex);
}
nb::tuple classify_instruction_element(nb::handle text, nb::handle instruction, nb::handle reached_tail,
                                       nb::handle annex) {
    return classify_list_element(kInstruction, text, instruction, reached_tail, annex);
}

// ---- circular letters --

nb::tuple classify_official_memorandum_element(nb::handle text_obj, nb::handle point, nb::handle reached_tail,
                                               nb::handle annex) {
    nb::object flag = nb::bool_(truthy(reached_tail));
    if (truthy(annex.attr(VT_NAME("reached"))))
        return nb::make_tuple(
            (truthy(annex.attr(VT_NAME("is_header"))) ? tag(VT_NAME("ANNEX_HEADER")) : tag(VT_NAME("ANNEX"))), flag);
    std::string text = to_utf8(text_obj);
    re::Subject subject(text);
    if (!truthy(point.attr(VT_NAME("seen_title"))) &&
        utils::regulation_pattern("OFFICIAL_MEMORANDUM_TITLE_RE").match(subject))
        nb::setattr(point, VT_NAME("seen_title"), nb::bool_(true));
    if (truthy(flag)) return nb::make_tuple(tag(VT_NAME("ENACTMENT_TAIL")), flag);
    nb::object current = point.attr(VT_NAME("point_number"));
    if (truthy(point.attr(VT_NAME("seen_title")))) {
        if (auto m = utils::regulation_pattern("OFFICIAL_MEMORANDUM_POINT_HEADER_RE").match(subject)) {
            nb::object candidate = nb::int_(str(m->group(1)));
            if (current.is_none() || compare(candidate, nb::int_(current), Py_GT)) {
                nb::setattr(point, VT_NAME("point_number"), nb::str(candidate));
                return nb::make_tuple(tag(VT_NAME("POINT_HEADER")), flag);
            }
        }
    }
    if (!current.is_none() && utils::regulation_pattern("OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE").match(subject))
        return nb::make_tuple(tag(VT_NAME("POINT_HEADER")), flag);
    if (truthy(this_module.attr(VT_NAME("is_enactment_tail_start"))(text_obj)) ||
        utils::regulation_pattern("OFFICIAL_MEMORANDUM_CLOSING_RE").match(subject))
        return nb::make_tuple(tag(VT_NAME("ENACTMENT_TAIL")), nb::bool_(true));
    return nb::make_tuple((current.is_none() ? tag(VT_NAME("FRONT_MATTER")) : tag(VT_NAME("BODY"))), flag);
}

// ---- the standard walk on C++ state --
//
// The decisions of classify_element and build_structural_tags above, made on
// structs instead of the Python state records, with each element's tags
// written straight into its metadata. The helpers that run seldom (number
// readers, inline titles, amendment directives, explanation articles) are
// called by name as the general walk calls them.

// The steps of this module the walk stands in for.
const ModuleStep walk_steps[] = {
    {this_module, "_classify_explanation_element"},
    {this_module, "_classify_hierarchy_header"},
    {this_module, "_classify_article_header"},
    {this_module, "_collect_section_title"},
    {this_module, "_handle_amendment_item"},
    {this_module, "_classify_numeric_article_header"},
    {this_module, "_classify_amendment_explanation_element"},
    {this_module, "_classify_roman_article_in_explanation"},
    {this_module, "stop_title_collection"},
    {this_module, "reset_paragraph"},
    {this_module, "reset_subparagraph"},
    {this_module, "clear_amendment_item_context"},
    {this_module, "is_collecting_title"},
    {this_module, "is_enactment_tail_start"},
    {this_module, "is_meaningful_title"},
    {this_module, "ARTICLE_HEADER_RE"},
    {this_module, "ARTICLE_HEADER_PREFIX_RE"},
};

bool walk_steps_own() {
    for (const ModuleStep &step : walk_steps)
        if (!step.is_own()) return false;
    return content_walk_is_own() && state_transitions_are_own();
}

// `is_meaningful_title`: a letter or digit anywhere in the str.
bool meaningful(nb::handle text) {
    StrChars chars(text);
    for (Py_ssize_t i = 0; i < chars.size(); ++i)
        if (Py_UNICODE_ISALNUM(chars[i])) return true;
    return false;
}

// The patterns matched at the start of stripped text, looked up once. Their
// calls refuse a text whose first byte opens no match before any matching
// work.
struct Openings {
    const re::Pattern &explanation = utils::regulation_pattern("EXPLANATION_RE");
    const re::Pattern &annex_heading = utils::regulation_pattern("ANNEX_HEADING_RE");
    const re::Pattern &annex_reference = utils::regulation_pattern("ANNEX_REFERENCE_HEADING_RE");
    const re::Pattern &article_roman = utils::regulation_pattern("ARTICLE_ROMAN_RE");
    const re::Pattern &article_header = utils::regulation_pattern("ARTICLE_HEADER_RE");
    const re::Pattern &article_header_prefix = utils::regulation_pattern("ARTICLE_HEADER_PREFIX_RE");
    const re::Pattern &enactment_start = utils::regulation_pattern("ENACTMENT_START_RE");
    const re::Pattern &gazette_header = utils::regulation_pattern("GAZETTE_HEADER_START_RE");
    // The hierarchy levels, in the order of kLevels.
    const re::Pattern *const levels[4] = {
        &utils::regulation_pattern(kLevels[0].pattern), &utils::regulation_pattern(kLevels[1].pattern),
        &utils::regulation_pattern(kLevels[2].pattern), &utils::regulation_pattern(kLevels[3].pattern)};
    const re::Pattern &level(int level) const { return *levels[level]; }
};
const Openings &openings() {
    static const Openings o;
    return o;
}

// `is_enactment_tail_start` on the element's subject.
bool tail_start(const re::Subject &subject) {
    return openings().enactment_start.match(subject) || openings().gazette_header.match(subject);
}

nb::object group_or_none(const re::Match &m, size_t g) { return m.has(g) ? nb::object(str(m.group(g))) : nb::none(); }

// HierarchyContext: per level (chapter, part, paragraph, subparagraph) the
// number, the title and its gathered lines, and whether the title is being
// gathered; the article reached.
struct Hierarchy {
    nb::object number[4], title[4];
    nb::list parts[4];
    bool collecting[4] = {false, false, false, false};
    nb::object article = nb::none();

    Hierarchy() {
        for (int l = 0; l < 4; ++l) number[l] = nb::none(), title[l] = nb::none();
    }
    void reset(int level) {
        number[level] = nb::none();
        title[level] = nb::none();
        parts[level] = nb::list();
    }
    void stop_titles() {
        for (bool &c : collecting) c = false;
    }
    bool collecting_title() const { return collecting[0] || collecting[1] || collecting[2] || collecting[3]; }
};

// AmendmentState; `group` holds the level, number, title and the parent
// chapter, part and paragraph numbers of the item's group.
struct Amendment {
    bool in_article_i = false, reached_first_roman = false, skipping_tetap = false, collecting_group_title = false;
    nb::object item_number = nb::none(), operation = nb::none(), target = nb::none();
    nb::object group[6];
    nb::list group_title_parts;

    Amendment() { clear_group(); }
    void clear_group() {
        for (nb::object &g : group) g = nb::none();
    }
    void clear_item_context() {
        operation = nb::none();
        target = nb::none();
        clear_group();
        group_title_parts = nb::list();
        collecting_group_title = false;
    }
};

struct Explanation {
    bool reached = false, in_pasal_demi_pasal = false, inline_body = false;
    nb::object article = nb::none(), roman = nb::none(), item_number = nb::none(), target = nb::none();
};

struct Annex {
    bool reached = false, is_header = false;
    nb::object number = nb::none();
};

// The structure members of the headers and titles of each level, interned.
nb::handle header_tag_name(int level) {
    static const Name names[4] = {Name(kLevels[0].header_tag), Name(kLevels[1].header_tag), Name(kLevels[2].header_tag),
                                  Name(kLevels[3].header_tag)};
    return names[level];
}
nb::handle title_tag_name(int level) {
    static const Name names[4] = {Name(kLevels[0].title_tag), Name(kLevels[1].title_tag), Name(kLevels[2].title_tag),
                                  Name(kLevels[3].title_tag)};
    return names[level];
}

// The 24 structural values of one element, in the order of their keys,
// borrowed from the walk.
using StructuralTags = std::array<nb::handle, 24>;

class StandardWalk {
  public:
    explicit StandardWalk(nb::handle is_amendment)
        : amending_(truthy(is_amendment)),
          rs_(this_module.attr(VT_NAME("RegulationStructure"))),
          tail_(this_module.attr(names::tail)) {}

    // Tags one content element: its role and the walk state into `tags`.
    void tag(Py_ssize_t content_index, nb::handle text, StructuralTags &tags) {
        std::string storage;
        re::Subject subject(utf8_of(text, storage));
        if (openings().explanation.match(subject)) expl_.reached = true;
        track_annex_heading(content_index, subject);
        write_tags(classify(text, subject), tags);
        previous_text_ = nb::borrow(text);
    }

  private:
    // The member of the structure enumeration, read once per walk.
    nb::object role(nb::handle member) {
        for (const auto &[name, value] : roles_)
            if (name.ptr() == member.ptr()) return value;
        nb::object value = rs_.attr(member);
        roles_.emplace_back(nb::borrow(member), value);
        return value;
    }
    nb::object call(nb::handle name, nb::handle arg) const { return this_module.attr(name)(arg); }

    void track_annex_heading(Py_ssize_t content_index, const re::Subject &subject) {
        const re::Pattern &heading = openings().annex_heading, &reference = openings().annex_reference;
        annex_.is_header = false;
        const re::Pattern *pattern = &heading;
        std::optional<re::Match> m = heading.match(subject);
        if (!m) m = reference.match(subject), pattern = &reference;
        if (m && (!hier_.article.is_none() || annex_.reached || content_index == 0 || content_index == 1)) {
            annex_.reached = annex_.is_header = true;
            const int g = pattern->group_index("number");
            annex_.number = g >= 0 ? group_or_none(*m, static_cast<size_t>(g)) : nb::none();
        }
    }

    nb::object classify(nb::handle text, const re::Subject &subject) {
        if (annex_.reached) return role(annex_.is_header ? VT_NAME("ANNEX_HEADER") : VT_NAME("ANNEX"));
        if (expl_.reached) return explanation(text, subject);
        if (reached_tail_) return role(VT_NAME("ENACTMENT_TAIL"));
        const bool in_item_body = amending_ && amend_.in_article_i && amend_.reached_first_roman;
        if (!in_item_body)
            if (nb::object t = hierarchy_header(subject); t.is_valid()) return t;
        if (nb::object t = article_header(subject); t.is_valid()) return t;
        if (!in_item_body)
            if (nb::object t = section_title(text, subject); t.is_valid()) return t;
        if (in_item_body) {
            nb::object rs = amendment_item(text, subject);
            for (nb::handle member : {VT_NAME("AMENDMENT_ITEM_DIRECTIVE"), VT_NAME("AMENDMENT_ITEM_SKIPPED"),
                                      VT_NAME("AMENDMENT_GROUP_HEADER"), VT_NAME("AMENDMENT_GROUP_TITLE")})
                if (equal(rs, role(member))) {
                    hier_.article = nb::str("I");
                    break;
                }
            return rs;
        }
        // As classify_element: where the closing block may open.
        if (tail_start(subject) &&
            tail_may_open(subject, !hier_.article.is_none(), amending_, amend_.reached_first_roman)) {
            reached_tail_ = true;
            return role(VT_NAME("ENACTMENT_TAIL"));
        }
        if (!(hier_.collecting_title() && !meaningful(text))) hier_.stop_titles();
        return role(hier_.article.is_none() ? VT_NAME("FRONT_MATTER") : VT_NAME("BODY"));
    }

    nb::object hierarchy_header(const re::Subject &subject) {
        for (int level = 0; level < 4; ++level) {
            auto m = openings().level(level).match(subject);
            if (!m) continue;
            if (level == 3 && catchword(*m)) return {};
            nb::object number;
            if (level == 0)
                number = call(VT_NAME("num_to_str"), call(VT_NAME("parse_roman_numeral"), str(m->group(1))));
            else if (level == 1)
                number = call(VT_NAME("num_to_str"), call(VT_NAME("parse_indonesian_part_number"), str(m->group(1))));
            else
                number = str(m->group(1));
            hier_.number[level] = number;
            hier_.stop_titles();
            nb::object title = inline_title(*m, 2);
            hier_.title[level] = title;
            if (title.is_none()) {
                hier_.parts[level] = nb::list();
                hier_.collecting[level] = true;
            }
            if (level == 0) hier_.reset(1);
            hier_.article = nb::none();
            if (level <= 1) hier_.reset(2);
            if (level <= 2) hier_.reset(3);
            return role(header_tag_name(level));
        }
        return {};
    }

    nb::object article_header(const re::Subject &subject) {
        if (amending_) {
            if (auto m = openings().article_roman.match(subject)) {
                std::string roman(m->group(1));
                hier_.article = str(roman);
                const bool article_i = roman == "I";
                amend_.in_article_i = article_i;
                if (!article_i) {
                    amend_.item_number = nb::none();
                    amend_.clear_item_context();
                    amend_.skipping_tetap = false;
                }
                amend_.reached_first_roman = true;
                hier_.stop_titles();
                return role(VT_NAME("ARTICLE_HEADER"));
            }
        }
        for (const re::Pattern *header : {&openings().article_header, &openings().article_header_prefix}) {
            auto m = header->match(subject);
            if (!m) continue;
            // As classify_article_header: a reference a line break put here.
            if (!(amending_ && amend_.in_article_i) &&
                heading_is_reference(group_or_none(*m, 1), hier_.article, previous_text_))
                return {};
            hier_.stop_titles();
            nb::object target = group_or_none(*m, 1);
            if (amending_ && amend_.in_article_i) {
                amend_.collecting_group_title = false;
                amend_.clear_group();
                amend_.group_title_parts = nb::list();
                hier_.article = nb::str("I");
                amend_.target = target;
                return role(VT_NAME("AMENDMENT_TARGET_ARTICLE_HEADER"));
            }
            hier_.article = target;
            amend_.item_number = nb::none();
            amend_.clear_item_context();
            amend_.skipping_tetap = false;
            return role(VT_NAME("ARTICLE_HEADER"));
        }
        return {};
    }

    nb::object section_title(nb::handle text, const re::Subject &subject) {
        for (int level = 0; level < 4; ++level) {
            if (!hier_.collecting[level] || !meaningful(text)) continue;
            bool accepted;
            if (level == 0)
                accepted = equal(text, text.attr(VT_NAME("upper"))()) && !openings().level(1).match(subject);
            else if (level == 1)
                accepted = !openings().level(2).match(subject);
            else
                accepted = !openings().article_header.match(subject);
            if (!accepted) continue;
            hier_.parts[level].append(text);
            hier_.title[level] = nb::str(" ").attr(VT_NAME("join"))(hier_.parts[level]);
            return role(title_tag_name(level));
        }
        return {};
    }

    nb::object amendment_item(nb::handle text, const re::Subject &subject) {
        nb::object group = call(VT_NAME("match_amendment_group_header"), text);
        if (!group.is_none()) {
            amend_.group[0] = item(group, 0);
            amend_.group[1] = item(group, 1);
            amend_.group[2] = item(group, 2);
            amend_.collecting_group_title = amend_.group[2].is_none();
            amend_.group_title_parts = nb::list();
            return role(VT_NAME("AMENDMENT_GROUP_HEADER"));
        }
        const bool is_meaningful = meaningful(text);
        auto item_match = utils::regulation_pattern("AMENDMENT_ITEM_RE").match(subject);
        const bool tail = tail_start(subject);
        if (amend_.collecting_group_title && is_meaningful && !item_match && !tail) {
            amend_.group_title_parts.append(text);
            amend_.group[2] = nb::str(" ").attr(VT_NAME("join"))(amend_.group_title_parts);
            return role(VT_NAME("AMENDMENT_GROUP_TITLE"));
        }
        if (is_meaningful) amend_.collecting_group_title = false;
        const bool is_directive = item_match && utils::regulation_pattern("AMENDMENT_DIRECTIVE_LEAD_RE").match(subject);
        if (tail) {
            amend_.skipping_tetap = false;
            reached_tail_ = true;
            return role(VT_NAME("ENACTMENT_TAIL"));
        }
        if (is_directive && truthy(call(VT_NAME("is_tetap_only"), text))) {
            amend_.skipping_tetap = true;
            amend_.item_number = nb::int_(str(item_match->group(1)));
            amend_.clear_item_context();
            return role(VT_NAME("AMENDMENT_ITEM_SKIPPED"));
        }
        if (is_directive) {
            nb::object op_match = this_module.attr(VT_NAME("AMENDMENT_OPERATION_RE")).attr(VT_NAME("search"))(text);
            if (!op_match.is_none()) {
                amend_.skipping_tetap = false;
                nb::object number = nb::int_(str(item_match->group(1)));
                nb::object operation =
                    this_module.attr(VT_NAME("OPERATION_MAP"))
                        .attr(VT_NAME("get"))(op_match.attr(VT_NAME("group"))(1).attr(VT_NAME("lower"))());
                nb::object target = this_module.attr(VT_NAME("extract_amendment_target"))(text, operation, op_match);
                amend_.clear_item_context();
                amend_.item_number = number;
                amend_.operation = operation;
                amend_.target = target;
                nb::object subject_target = call(VT_NAME("extract_amendment_group_subject"), text);
                if (!subject_target.is_none()) {
                    amend_.group[0] = subject_target.attr(VT_NAME("level"));
                    amend_.group[1] = subject_target.attr(VT_NAME("number"));
                    amend_.group[3] = subject_target.attr(VT_NAME("parent_chapter_number"));
                    amend_.group[4] = subject_target.attr(VT_NAME("parent_part_number"));
                    amend_.group[5] = subject_target.attr(VT_NAME("parent_paragraph_number"));
                }
                return role(VT_NAME("AMENDMENT_ITEM_DIRECTIVE"));
            }
        }
        return role(amend_.skipping_tetap ? VT_NAME("AMENDMENT_ITEM_SKIPPED") : VT_NAME("BODY"));
    }

    nb::object explanation(nb::handle text, const re::Subject &subject) {
        static const re::Pattern &pasal_demi_pasal = utils::regulation_pattern("PASAL_DEMI_PASAL_RE");
        expl_.inline_body = false;
        if (pasal_demi_pasal.search(subject)) {
            expl_.in_pasal_demi_pasal = true;
            expl_.article = nb::none();
            expl_.roman = nb::none();
            return role(VT_NAME("EXPLANATION"));
        }
        if (!expl_.in_pasal_demi_pasal) return role(VT_NAME("EXPLANATION"));
        if (amending_) return amendment_explanation(subject);
        nb::object number = call(VT_NAME("match_explanation_article"), text);
        if (!number.is_none()) {
            expl_.article = number;
            return role(VT_NAME("EXPLANATION_ARTICLE_HEADER"));
        }
        return role(expl_.article.is_none() ? VT_NAME("EXPLANATION") : VT_NAME("EXPLANATION_BODY"));
    }

    nb::object roman_in_scope() {
        if (expl_.roman.is_none()) expl_.roman = nb::str("I");
        return expl_.roman;
    }

    nb::object amendment_explanation(const re::Subject &subject) {
        nb::handle item_role = VT_NAME("EXPLANATION_AMENDMENT_ITEM");
        if (auto m = utils::regulation_pattern("EXPLANATION_AMENDMENT_ITEM_RE").match(subject)) {
            nb::object roman = str(m->group(1)).attr(VT_NAME("upper"))();
            expl_.roman = roman;
            expl_.article = roman;
            expl_.item_number = nb::int_(str(m->group(2)));
            expl_.target = nb::none();
            return role(item_role);
        }
        if (auto m = utils::regulation_pattern("EXPLANATION_ANGKA_RE").match(subject)) {
            expl_.article = roman_in_scope();
            expl_.item_number = nb::int_(str(m->group(1)));
            expl_.target = nb::none();
            return role(item_role);
        }
        if (auto m = utils::regulation_pattern("EXPLANATION_ANGKA_PREFIX_RE").match(subject)) {
            nb::object roman = roman_in_scope();
            nb::object number = nb::int_(str(m->group(1)));
            nb::object target = call(VT_NAME("match_explanation_article"), str(m->group(2)));
            expl_.article = roman;
            expl_.item_number = number;
            expl_.target = target;
            expl_.inline_body = true;
            return role(item_role);
        }
        if (auto m = utils::regulation_pattern("ARTICLE_ROMAN_RE").match(subject)) {
            nb::object roman = str(m->group(1)).attr(VT_NAME("upper"))();
            if (equal(roman, expl_.roman)) return role(VT_NAME("EXPLANATION_BODY"));
            expl_.roman = roman;
            expl_.article = roman;
            expl_.item_number = nb::none();
            expl_.target = nb::none();
            return role(item_role);
        }
        for (const char *name : {"ARTICLE_HEADER_RE", "ARTICLE_HEADER_PREFIX_RE"})
            if (auto m = utils::regulation_pattern(name).match(subject)) {
                expl_.target = str(m->group(1));
                return role(VT_NAME("EXPLANATION_ARTICLE_HEADER"));
            }
        return role(expl_.article.is_none() ? VT_NAME("EXPLANATION") : VT_NAME("EXPLANATION_BODY"));
    }

    // build_structural_tags on the walk state, its values in key order:
    // borrowed from the walk state (valid until the next element is tagged).
    void write_tags(nb::handle reg_structure, StructuralTags &tags) {
        const bool in_explanation = expl_.reached;
        const bool in_tail = is_tail(reg_structure);
        const bool outside_hierarchy = in_explanation || in_tail;
        const bool scope = amending_ && !in_tail;
        const bool has_op = scope && !amend_.operation.is_none();
        // None and the two bools live as long as the interpreter.
        const nb::handle none = nb::none();
        nb::handle item_number = none, target = none, inline_body = nb::bool_(false);
        nb::handle group[6] = {none, none, none, none, none, none};
        if (scope) {
            if (in_explanation) {
                item_number = expl_.item_number;
                target = expl_.target;
                inline_body = nb::bool_(expl_.inline_body);
            } else {
                item_number = amend_.item_number;
                target = amend_.target;
                for (int i = 0; i < 6; ++i) group[i] = amend_.group[i];
                if (!group[0].is_none()) group[0] = group_level_ = group[0].attr(names::value);
            }
        }
        if (has_op) operation_ = amend_.operation.attr(names::value);
        const nb::handle article = in_tail ? none : (in_explanation ? expl_.article : hier_.article);
        auto number = [&](int level) { return outside_hierarchy ? none : nb::handle(hier_.number[level]); };
        auto title = [&](int level) { return outside_hierarchy ? none : nb::handle(hier_.title[level]); };
        tags[0] = reg_structure;                // regulation_structure
        tags[1] = number(0);                    // regulation_chapter_number
        tags[2] = title(0);                     // regulation_chapter_title
        tags[3] = number(1);                    // regulation_part_number
        tags[4] = title(1);                     // regulation_part_title
        tags[5] = number(2);                    // regulation_paragraph_number
        tags[6] = title(2);                     // regulation_paragraph_title
        tags[7] = number(3);                    // regulation_subparagraph_number
        tags[8] = title(3);                     // regulation_subparagraph_title
        tags[9] = article;                      // regulation_article_number
        tags[10] = item_number;                 // regulation_amendment_item_number
        tags[11] = inline_body;                 // regulation_amendment_item_inline_body
        tags[12] = has_op ? operation_ : none;  // regulation_amendment_operation
        tags[13] = target;                      // regulation_amendment_target
        tags[14] = group[0];                    // regulation_amendment_group_level
        tags[15] = group[1];                    // regulation_amendment_group_number
        tags[16] = group[2];                    // regulation_amendment_group_title
        tags[17] = group[3];                    // regulation_amendment_group_parent_chapter_number
        tags[18] = group[4];                    // regulation_amendment_group_parent_part_number
        tags[19] = group[5];                    // regulation_amendment_group_parent_paragraph_number
        tags[20] = annex_.number;               // regulation_annex_number
        tags[21] = tags[22] = tags[23] = none;  // regulation_point_number, _decision_clause_number,
                                                // _instruction_number
    }

    // Whether a role is one of the document's tail, asked once per role.
    bool is_tail(nb::handle role) {
        for (const auto &[member, tail] : tail_roles_)
            if (member.ptr() == role.ptr()) return tail;
        const bool tail = contains(tail_, role);
        tail_roles_.emplace_back(nb::borrow(role), tail);
        return tail;
    }

    const bool amending_;
    nb::object rs_, tail_;
    std::vector<std::pair<nb::object, nb::object>> roles_;
    std::vector<std::pair<nb::object, bool>> tail_roles_;
    // The values of the last element's tags that no walk state holds.
    nb::object operation_, group_level_;
    bool reached_tail_ = false;
    // The text of the element tagged last (HierarchyContext.previous_text).
    nb::object previous_text_ = nb::none();
    Hierarchy hier_;
    Amendment amend_;
    Explanation expl_;
    Annex annex_;
};

void init(nb::module_ &m) {
    m.doc() = "Classification of regulation elements and the structural keys of each tagged element.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"ARTICLE_HEADER_PREFIX_RE", "ARTICLE_HEADER_RE", "ARTICLE_ROMAN_RE", "CHAPTER_RE",
                "DOCUMENT_TAIL_STRUCTURES", "PARAGRAPH_RE", "PART_RE", "RegulationStructure", "SUBPARAGRAPH_RE",
                "AMENDMENT_OPERATION_RE", "OPERATION_MAP", "EXPLANATION_AMENDMENT_ITEM_RE", "EXPLANATION_ANGKA_RE",
                "EXPLANATION_ANGKA_PREFIX_RE", "PASAL_DEMI_PASAL_RE", "DECISION_DECLARATION_RE",
                "DECISION_CLAUSE_HEADER_RE", "INSTRUCTION_DECLARATION_RE", "INSTRUCTION_HEADER_RE"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_utils",
               {"is_meaningful_title", "parse_indonesian_part_number", "parse_roman_numeral", "resolve_inline_title",
                "match_ordinal_header_re"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.states",
               {"clear_amendment_item_context", "reset_paragraph", "reset_subparagraph", "stop_title_collection",
                "is_collecting_title", "AmendmentState", "AnnexState", "ExplanationState", "HierarchyContext",
                "DecisionState", "InstructionState", "PointState"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.parser_utils",
               {"num_to_str", "is_enactment_tail_start", "is_tetap_only", "extract_amendment_target",
                "match_amendment_group_header", "extract_amendment_group_subject", "match_explanation_article"});
    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def(
        "build_structural_tags", &build_structural_tags, a("reg_structure"), a("hier"), a("amend"), a("expl"),
        a("is_amendment"), a("annex"),
        nb::sig(
            "def build_structural_tags(reg_structure: RegulationStructure, hier: HierarchyContext, "
            "amend: AmendmentState, expl: ExplanationState, is_amendment: bool, annex: AnnexState) -> dict[str, Any]"),
        "The 24 structural keys of one element of the standard walk, read from its tag and the walk state.");
    m.def("classify_element", &classify_element, a("text"), a("hierarchy"), a("amendment_state"), a("is_amendment"),
          a("explanation"), a("reached_enactment_tail"), a("annex"),
          nb::sig("def classify_element(text: str, hierarchy: HierarchyContext, amendment_state: AmendmentState, "
                  "is_amendment: bool, explanation: ExplanationState, reached_enactment_tail: bool, "
                  "annex: AnnexState) -> tuple[RegulationStructure, bool]"),
          "The structural role of one element of a BAB/Pasal regulation and the enactment-tail flag; the walk "
          "state is updated in place.");
    m.def(
        "classify_official_memorandum_element", &classify_official_memorandum_element, a("text"), a("point"),
        a("reached_enactment_tail"), a("annex"),
        nb::sig("def classify_official_memorandum_element(text: str, point: PointState, reached_enactment_tail: bool, "
                "annex: AnnexState) -> tuple[RegulationStructure, bool]"),
        "The role of one element of a circular letter (numbered points after its title line) and the "
        "enactment-tail flag.");
    m.def("classify_decision_element", &classify_decision_element, a("text"), a("decision"),
          a("reached_enactment_tail"), a("annex"),
          nb::sig("def classify_decision_element(text: str, decision: DecisionState, reached_enactment_tail: bool, "
                  "annex: AnnexState) -> tuple[RegulationStructure, bool]"),
          "The role of one element of a decision (clause list after MEMUTUSKAN) and the enactment-tail flag.");
    m.def("classify_instruction_element", &classify_instruction_element, a("text"), a("instruction"),
          a("reached_enactment_tail"), a("annex"),
          nb::sig("def classify_instruction_element(text: str, instruction: InstructionState, "
                  "reached_enactment_tail: bool, annex: AnnexState) -> tuple[RegulationStructure, bool]"),
          "The role of one element of a presidential instruction (instruction list after menginstruksikan:) and "
          "the enactment-tail flag.");
    m.def("_classify_hierarchy_header", &classify_hierarchy_header, a("text"), a("hierarchy"));
    m.def("_collect_section_title", &collect_section_title, a("text"), a("hierarchy"));
    m.def("_classify_numeric_article_header", &classify_numeric_article_header, a("article_match"), a("hierarchy"),
          a("amendment_state"), a("is_amendment"));
    m.def("_classify_article_header", &classify_article_header, a("text"), a("hierarchy"), a("amendment_state"),
          a("is_amendment"));
    m.def("_handle_amendment_item", &handle_amendment_item, a("text"), a("amendment_state"));
    m.def("_classify_roman_article_in_explanation", &classify_roman_article_in_explanation, a("roman"),
          a("explanation"));
    m.def("_classify_amendment_explanation_element", &classify_amendment_explanation_element, a("text"),
          a("explanation"));
    m.def("_classify_explanation_element", &classify_explanation_element, a("text"), a("explanation"),
          a("is_amendment"));
    for (const ModuleStep &step : walk_steps) step.remember(m);
}

}  // namespace

namespace {

// The output metadata of a content element: a copy of its own metadata, the
// structural keys, then the document keys. Elements whose own metadata holds
// the same keys in the same order (as the elements of one document do) share
// the layout: a template with every key in place takes the element's own
// values and the structural values that differ from the last element's, and
// is copied (which copies its key table whole), so no element's mapping grows
// key by key. Own metadata that is not a dict, or that holds a structural or
// document key, is built key by key.
class MetadataLayout {
  public:
    explicit MetadataLayout(nb::handle document_metadata) : document_(document_metadata) {}

    nb::dict build(nb::handle own, const StructuralTags &tags) {
        if (!truthy(own)) return from_template(nb::dict(), tags);
        if (is_exact_dict(own)) return from_template(nb::borrow<nb::dict>(own), tags);
        return key_by_key(nb::cast<nb::dict>(builtin("dict")(own)), tags);
    }

  private:
    nb::dict key_by_key(nb::dict meta, const StructuralTags &tags) const {
        for (size_t i = 0; i < tags.size(); ++i) meta[structural_keys()[i]] = tags[i];
        meta.update(document_);
        return meta;
    }

    bool same_keys(const nb::dict &own) const {
        if (static_cast<size_t>(nb::len(own)) != own_keys_.size()) return false;
        size_t i = 0;
        for (auto [key, value] : own) {
            const nb::object &expected = own_keys_[i++];
            if (key.ptr() != expected.ptr() && !equal(key, expected)) return false;
        }
        return true;
    }

    void rebuild(const nb::dict &own) {
        own_keys_.clear();
        for (auto [key, value] : own) own_keys_.push_back(nb::borrow(key));
        template_ = dict_copy(own);
        for (nb::handle key : structural_keys()) template_[key] = nb::none();
        template_.update(document_);
        for (nb::object &value : held_) value = nb::none();
        usable_ = static_cast<size_t>(nb::len(template_)) ==
                  own_keys_.size() + structural_keys().size() + static_cast<size_t>(nb::len(document_));
    }

    nb::dict from_template(const nb::dict &own, const StructuralTags &tags) {
        if (!template_.is_valid() || !same_keys(own)) rebuild(own);
        if (!usable_) return key_by_key(dict_copy(own), tags);
        for (auto [key, value] : own) template_[key] = value;
        for (size_t i = 0; i < tags.size(); ++i) {
            if (tags[i].ptr() == held_[i].ptr()) continue;
            template_[structural_keys()[i]] = tags[i];
            held_[i] = nb::borrow(tags[i]);
        }
        return dict_copy(template_);
    }

    static const std::vector<nb::handle> &structural_keys() {
        static const std::vector<nb::handle> keys = {VT_NAME("regulation_structure"),
                                                     VT_NAME("regulation_chapter_number"),
                                                     VT_NAME("regulation_chapter_title"),
                                                     VT_NAME("regulation_part_number"),
                                                     VT_NAME("regulation_part_title"),
                                                     VT_NAME("regulation_paragraph_number"),
                                                     VT_NAME("regulation_paragraph_title"),
                                                     VT_NAME("regulation_subparagraph_number"),
                                                     VT_NAME("regulation_subparagraph_title"),
                                                     VT_NAME("regulation_article_number"),
                                                     VT_NAME("regulation_amendment_item_number"),
                                                     VT_NAME("regulation_amendment_item_inline_body"),
                                                     VT_NAME("regulation_amendment_operation"),
                                                     VT_NAME("regulation_amendment_target"),
                                                     VT_NAME("regulation_amendment_group_level"),
                                                     VT_NAME("regulation_amendment_group_number"),
                                                     VT_NAME("regulation_amendment_group_title"),
                                                     VT_NAME("regulation_amendment_group_parent_chapter_number"),
                                                     VT_NAME("regulation_amendment_group_parent_part_number"),
                                                     VT_NAME("regulation_amendment_group_parent_paragraph_number"),
                                                     VT_NAME("regulation_annex_number"),
                                                     VT_NAME("regulation_point_number"),
                                                     VT_NAME("regulation_decision_clause_number"),
                                                     VT_NAME("regulation_instruction_number")};
        return keys;
    }

    nb::handle document_;
    nb::dict template_ = nb::steal<nb::dict>(nb::handle());
    std::vector<nb::object> own_keys_;
    // The structural values the template holds (None after a rebuild).
    std::array<nb::object, 24> held_;
    bool usable_ = false;
};

}  // namespace

std::optional<nb::list> standard_walk(nb::handle elements, nb::handle regulation_metadata,
                                      nb::handle document_metadata) {
    if (!walk_steps_own()) return std::nullopt;
    StandardWalk walk(regulation_metadata.attr(VT_NAME("is_amendment")));
    MetadataLayout layout(document_metadata);
    nb::object dict = builtin("dict");
    nb::list result;
    Py_ssize_t content_index = 0;
    for (Py_ssize_t position = 0, n = nb::len(elements); position < n; ++position) {
        nb::object element = item(elements, position);
        nb::object raw = get_item(element, names::text);
        if (page_boilerplate(raw.is_none() ? nb::object(nb::str("")) : raw)) {
            result.append(page_boilerplate_output(element, document_metadata));
            continue;
        }
        // `raw.strip()` of a text that is not empty, else "".
        nb::object text = truthy(raw) ? strip_of(raw) : nb::object(nb::str(""));
        // Text that is no str takes the general walk, which reads it as it can.
        if (!is_str(text)) return std::nullopt;
        StructuralTags tags;
        walk.tag(content_index++, text, tags);
        nb::dict meta = layout.build(get_item(element, names::metadata), tags);
        nb::dict out = is_exact_dict(element) ? dict_copy(element) : nb::cast<nb::dict>(dict(element));
        out[names::metadata.handle()] = meta;
        result.append(out);
    }
    return result;
}
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
