// The document-family walks of the regulation tagger: one pass per document
// over its elements, threading the walk state through the classifiers.
#include <utility>
#include <vector>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.document_tagger";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, metadata{"metadata"};
}  // namespace names

nb::list tag_elements(nb::handle elements, nb::handle regulation_metadata) {
    nb::object is_amendment = regulation_metadata.attr("is_amendment");
    nb::list result;
    nb::object hier = this_module.attr("HierarchyContext")(), amend = this_module.attr("AmendmentState")(),
               expl = this_module.attr("ExplanationState")(), annex = this_module.attr("AnnexState")();
    nb::object reached_tail = nb::bool_(false);
    nb::object doc_meta = this_module.attr("build_document_metadata")(regulation_metadata);
    nb::object classify = this_module.attr("classify_element"), tags_of = this_module.attr("build_structural_tags");
    nb::object dict = builtin("dict");
    for (nb::handle pair : this_module.attr("iter_content_elements")(elements, result, doc_meta)) {
        Py_ssize_t content_index = nb::cast<Py_ssize_t>(item(pair, 0));
        nb::object element = item(pair, 1);
        nb::object raw = get_item(element, names::text);
        nb::object text = truthy(raw) ? raw.attr("strip")() : nb::object(nb::str(""));
        nb::object own = get_item(element, names::metadata);
        nb::dict meta = truthy(own) ? nb::cast<nb::dict>(dict(own)) : nb::dict();
        std::string utf8 = to_utf8(text);
        re::Subject subject(utf8);
        if (utils::regulation_pattern("EXPLANATION_RE").match(subject))
            nb::setattr(expl, "reached_explanation", nb::bool_(true));
        nb::setattr(annex, "is_header", nb::bool_(false));
        nb::object annex_match = this_module.attr("ANNEX_HEADING_RE").attr("match")(text);
        if (annex_match.is_none()) annex_match = this_module.attr("ANNEX_REFERENCE_HEADING_RE").attr("match")(text);
        if (!annex_match.is_none() && (!hier.attr("article_number").is_none() || truthy(annex.attr("reached")) ||
                                       content_index == 0 || content_index == 1)) {
            nb::setattr(annex, "reached", nb::bool_(true));
            nb::setattr(annex, "is_header", nb::bool_(true));
            nb::setattr(annex, "number", annex_match.attr("group")("number"));
        }
        nb::tuple classified =
            nb::cast<nb::tuple>(classify(text, hier, amend, is_amendment, expl, reached_tail, annex));
        reached_tail = classified[1];
        nb::dict kw;
        kw["reg_structure"] = classified[0];
        kw["hier"] = hier;
        kw["amend"] = amend;
        kw["expl"] = expl;
        kw["is_amendment"] = is_amendment;
        kw["annex"] = annex;
        meta.update(call_kw(tags_of, kw));
        meta.update(doc_meta);
        nb::dict out = nb::cast<nb::dict>(dict(element));
        out[names::metadata.handle()] = meta;
        result.append(out);
    }
    return result;
}

// The decision and instruction walks: flat ordinal-word lists.
nb::list tag_list_elements(nb::handle elements, nb::handle regulation_metadata, nb::handle opens_at,
                           const char *state_class, const char *classifier, const char *number_field, const char *key,
                           const char *opened_field = "seen_declaration") {
    nb::list result;
    nb::object state = this_module.attr(state_class)(), annex = this_module.attr("AnnexState")();
    nb::object reached_tail = nb::bool_(false);
    nb::object doc_meta = this_module.attr("build_document_metadata")(regulation_metadata);
    nb::object classify = this_module.attr(classifier), tail_structures = this_module.attr("DOCUMENT_TAIL_STRUCTURES");
    nb::object keys = this_module.attr("STRUCTURAL_METADATA_KEYS"), dict = builtin("dict");
    for (nb::handle pair : this_module.attr("iter_content_elements")(elements, result, doc_meta)) {
        Py_ssize_t content_index = nb::cast<Py_ssize_t>(item(pair, 0));
        nb::object element = item(pair, 1);
        nb::object raw = get_item(element, names::text);
        nb::object text = truthy(raw) ? raw.attr("strip")() : nb::object(nb::str(""));
        nb::object own = get_item(element, names::metadata);
        nb::dict meta = truthy(own) ? nb::cast<nb::dict>(dict(own)) : nb::dict();
        if (!opens_at.is_none() && content_index >= nb::cast<Py_ssize_t>(opens_at))
            nb::setattr(state, opened_field, nb::bool_(true));
        nb::setattr(annex, "is_header", nb::bool_(false));
        nb::object annex_match = this_module.attr("ANNEX_HEADING_RE").attr("match")(text);
        if (annex_match.is_none()) annex_match = this_module.attr("ANNEX_REFERENCE_HEADING_RE").attr("match")(text);
        if (!annex_match.is_none() && (!state.attr(number_field).is_none() || truthy(annex.attr("reached")) ||
                                       content_index == 0 || content_index == 1 || truthy(reached_tail))) {
            nb::setattr(annex, "reached", nb::bool_(true));
            nb::setattr(annex, "is_header", nb::bool_(true));
            nb::setattr(annex, "number", annex_match.attr("group")("number"));
        }
        nb::tuple classified = nb::cast<nb::tuple>(classify(text, state, reached_tail, annex));
        reached_tail = classified[1];
        nb::object role = classified[0];
        meta[nb::str("regulation_structure")] = role;
        for (nb::handle k : keys) meta[k] = nb::none();
        meta[nb::str("regulation_annex_number")] = annex.attr("number");
        meta[nb::str(key)] = contains(tail_structures, role) ? nb::none() : state.attr(number_field);
        meta.update(doc_meta);
        nb::dict out = nb::cast<nb::dict>(dict(element));
        out[names::metadata.handle()] = meta;
        result.append(out);
    }
    return result;
}

nb::list tag_official_memorandum_elements(nb::handle elements, nb::handle regulation_metadata, nb::handle opens_at) {
    nb::object presplit = this_module.attr("presplit_official_memorandum_inline_sub_points")(elements);
    return tag_list_elements(presplit, regulation_metadata, opens_at, "PointState",
                             "classify_official_memorandum_element", "point_number", "regulation_point_number",
                             "seen_title");
}

nb::list tag_decision_elements(nb::handle elements, nb::handle regulation_metadata, nb::handle opens_at) {
    return tag_list_elements(elements, regulation_metadata, opens_at, "DecisionState", "classify_decision_element",
                             "clause_number", "regulation_decision_clause_number");
}
nb::list tag_instruction_elements(nb::handle elements, nb::handle regulation_metadata, nb::handle opens_at) {
    return tag_list_elements(elements, regulation_metadata, opens_at, "InstructionState",
                             "classify_instruction_element", "instruction_number", "regulation_instruction_number");
}

nb::object retag_without_declaration(nb::handle elements, nb::handle regulation_metadata, nb::handle tagged) {
    nb::object split = this_module.attr("presplit_official_memorandum_inline_sub_points")(elements);
    nb::object texts = this_module.attr("collect_content_texts")(split);
    nb::object find = this_module.attr("find_longest_marker_run");
    nb::object type = regulation_metadata.attr("legislation_type");
    struct Candidate {
        nb::object kind, tagging;
        Py_ssize_t anchors;
    };
    std::vector<Candidate> candidates;
    nb::object count = this_module.attr("count_structural_anchors");
    auto retry = [&](nb::object kind, const char *tagger, nb::object start) {
        nb::dict kw;
        kw["opens_at"] = start;
        nb::object tagging = call(this_module.attr(tagger), nb::make_tuple(split, regulation_metadata), kw);
        candidates.push_back({kind, tagging, nb::cast<Py_ssize_t>(count(tagging))});
    };
    nb::object point_start = find(texts, this_module.attr("read_point_marker"));
    if (!point_start.is_none())
        retry(this_module.attr("POINT_MARKER_KIND"), "tag_official_memorandum_elements", point_start);
    nb::object ordinal_start = find(texts, this_module.attr("read_ordinal_marker"));
    if (!ordinal_start.is_none()) {
        bool kep = equal(type, nb::str("Kep"));
        retry(this_module.attr("ORDINAL_MARKER_KIND"), kep ? "tag_decision_elements" : "tag_instruction_elements",
              ordinal_start);
    }
    nb::object preferred = nb::none();
    nb::object table = this_module.attr("PREFERRED_MARKER_KIND");
    if (PyUnicode_Check(type.ptr()))
        for (auto [key, value] : nb::cast<nb::dict>(table))
            if (equal(key, type)) preferred = nb::borrow(value);
    const Candidate *best = nullptr;
    std::pair<bool, Py_ssize_t> best_key{false, 0};
    for (const Candidate &c : candidates) {
        if (c.anchors == 0) continue;
        std::pair<bool, Py_ssize_t> key{!preferred.is_none() && equal(c.kind, preferred), c.anchors};
        if (!best || key > best_key) best = &c, best_key = key;
    }
    return best ? best->tagging : nb::borrow(tagged);
}

void init(nb::module_ &m) {
    m.doc() = "The document-family walks of the regulation tagger.";
    bind_names(m, "vorn_tavrine.parser.id_regulation.models", {"RODevizizozaVizezoMetadata"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"ANNEX_HEADING_RE", "ANNEX_REFERENCE_HEADING_RE", "EXPLANATION_RE", "DOCUMENT_TAIL_STRUCTURES",
                "STRUCTURAL_METADATA_KEYS"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.states",
               {"AmendmentState", "AnnexState", "ExplanationState", "HierarchyContext", "DecisionState",
                "InstructionState", "PointState"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.parser_utils",
               {"build_document_metadata", "iter_content_elements", "presplit_official_memorandum_inline_sub_points",
                "collect_content_texts", "count_structural_anchors", "find_longest_marker_run", "read_point_marker",
                "read_ordinal_marker", "PREFERRED_MARKER_KIND", "POINT_MARKER_KIND", "ORDINAL_MARKER_KIND"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.element_classifier",
               {"build_structural_tags", "classify_element", "classify_decision_element",
                "classify_instruction_element", "classify_official_memorandum_element"});
    m.def("tag_elements", &tag_elements, nb::arg("elements").none(), nb::arg("regulation_metadata").none(),
          nb::sig("def tag_elements(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata) "
                  "-> list[dict[str, Any]]"),
          "Tags the elements of a BAB/Pasal regulation (with its amendment items, explanation, closing block and "
          "annexes): one new element per input element, in order, with the structural and document keys.");
    m.def("tag_official_memorandum_elements", &tag_official_memorandum_elements, nb::arg("elements").none(),
          nb::arg("regulation_metadata").none(), nb::arg("opens_at").none() = nb::none(),
          nb::sig("def tag_official_memorandum_elements(elements: list[dict[str, Any]], regulation_metadata: "
                  "RODevizizozaVizezoMetadata, opens_at: int | None = None) -> list[dict[str, Any]]"),
          "Tags a circular letter: its numbered points and sub-items after the title line (or from content index "
          "`opens_at`), the closing block and annexes.");
    m.def("tag_decision_elements", &tag_decision_elements, nb::arg("elements").none(),
          nb::arg("regulation_metadata").none(), nb::arg("opens_at").none() = nb::none(),
          nb::sig("def tag_decision_elements(elements: list[dict[str, Any]], regulation_metadata: "
                  "RODevizizozaVizezoMetadata, opens_at: int | None = None) -> list[dict[str, Any]]"),
          "Tags a decision: its ordinal-word clauses after MEMUTUSKAN (or from content index `opens_at`), the "
          "closing block and annexes.");
    m.def("tag_instruction_elements", &tag_instruction_elements, nb::arg("elements").none(),
          nb::arg("regulation_metadata").none(), nb::arg("opens_at").none() = nb::none(),
          nb::sig("def tag_instruction_elements(elements: list[dict[str, Any]], regulation_metadata: "
                  "RODevizizozaVizezoMetadata, opens_at: int | None = None) -> list[dict[str, Any]]"),
          "Tags a presidential instruction: its ordinal-word instructions after menginstruksikan: (or from "
          "content index `opens_at`), the closing block and annexes.");
    m.def("retag_without_declaration", &retag_without_declaration, nb::arg("elements").none(),
          nb::arg("regulation_metadata").none(), nb::arg("tagged").none(),
          nb::sig("def retag_without_declaration(elements: list[dict[str, Any]], regulation_metadata: "
                  "RODevizizozaVizezoMetadata, tagged: list[dict[str, Any]]) -> list[dict[str, Any]]"),
          "Re-tags a document in which no section was recognised from the shape of its numbered lists; the first "
          "tagging comes back unchanged when no list resolves.");
}

}  // namespace
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
