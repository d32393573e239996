// The document-family walks of the regulation tagger: one pass per document
// over its elements, threading the walk state through the classifiers.
#include "vorn_tavrine/parser/id_regulation/document_tagger.hpp"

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
#include "vorn_tavrine/parser/id_regulation/element_classifier.hpp"
#include "vorn_tavrine/parser/id_regulation/parser_utils.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::parser::id_regulation {
namespace {

// Turns a document's elements into new mappings whose metadata holds structural tags with the
// document keys laid over them. `tag_elements` serves the BAB/Pasal family and may hand the work
// to a walk on C++ state; its general form and the list walks go through `walk_content`, which
// calls a tagging callback for each content element. The state objects are made anew for each call
// and carry what earlier elements established, so elements must be taken in document order.
// `retag_without_declaration` reruns the list walks from detected starting points and keeps the
// best-scoring result.
constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.document_tagger";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, metadata{"metadata"}, annex_state{"AnnexState"},
    build_document_metadata{"build_document_metadata"}, is_amendment{"is_amendment"}, match{"match"},
    presplit_official_memorandum_inline_sub_points{"presplit_official_memorandum_inline_sub_points"};
}  // namespace names

// The names the general standard walk calls, which the walk on the
// classifier's own state stands in for.
const ModuleStep standard_walk_steps[] = {
    {this_module, "HierarchyContext"},      {this_module, "AmendmentState"},
    {this_module, "ExplanationState"},      {this_module, "AnnexState"},
    {this_module, "classify_element"},      {this_module, "build_structural_tags"},
    {this_module, "iter_content_elements"},
};
// The patterns of the explanation's and the annexes' openings, matched in
// place while they are the module's own, on either walk.
const ModuleStep explanation_step{this_module, "EXPLANATION_RE"}, annex_heading_step{this_module, "ANNEX_HEADING_RE"},
    annex_reference_step{this_module, "ANNEX_REFERENCE_HEADING_RE"};
// Those patterns as the core helper runs them, looked up once.
struct Openings {
    const re::Pattern &explanation = utils::regulation_pattern("EXPLANATION_RE");
    const re::Pattern &annex_heading = utils::regulation_pattern("ANNEX_HEADING_RE");
    const re::Pattern &annex_reference = utils::regulation_pattern("ANNEX_REFERENCE_HEADING_RE");
};
// Built on the first call, not at load time, and kept from then on.
const Openings &openings() {
    static const Openings o;
    return o;
}

// One content element of a walk: its stripped text and a copy of its own
// metadata, which the walk fills with the tags.
struct Walked {
    // Position among the content elements only, not in the input list. `opens_at` and the annex
    // rule for the first two positions are both measured against it.
    Py_ssize_t content_index;
    nb::object element, text;
    // A shallow copy: adding or replacing keys leaves the input element alone, but nested values
    // are still shared with it.
    nb::dict meta;
};

// Walks the content elements (the others `iter_content_elements` puts into
// the result as they are), tagging each through `tag` and adding the document
// keys over its tags.
template <class Tag>
nb::list walk_content(nb::handle elements, nb::handle doc_meta, Tag &&tag) {
    nb::list result;
    nb::object dict = builtin("dict");
    // `result` is passed along because the skipped elements are put into it there. Appending each
    // tagged element inside the loop keeps both kinds in input order.
    for (nb::handle pair : this_module.attr(VT_NAME("iter_content_elements"))(elements, result, doc_meta)) {
        Walked walked{nb::cast<Py_ssize_t>(item(pair, 0)), item(pair, 1), {}, {}};
        nb::object raw = get_item(walked.element, names::text);
        // A none or empty text becomes an empty string, so the callback and the patterns get a
        // string to work on.
        walked.text = truthy(raw) ? raw.attr(VT_NAME("strip"))() : nb::object(nb::str(""));
        nb::object own = get_item(walked.element, names::metadata);
        walked.meta = truthy(own) ? nb::cast<nb::dict>(dict(own)) : nb::dict();
        tag(walked);
        // Comes after `tag`, so a document key wins over a structural tag or an incoming key of
        // the same name.
        walked.meta.update(doc_meta);
        // The element is copied too before its metadata is swapped, which leaves the caller's list
        // and mappings as they were.
        nb::dict out = nb::cast<nb::dict>(dict(walked.element));
        out[names::metadata.handle()] = walked.meta;
        result.append(out);
    }
    return result;
}

// `track_annex_heading` on an annex record: `numbered` when the walk state
// `state.<number_field>` is not none.
void track_annex_record(nb::handle annex, const Walked &walked, const re::Subject &subject, nb::handle state,
                        const char *number_field, bool after_tail, bool own) {
    Annex now;
    load(now, annex);
    // Taken before the call below changes `now`, since `store` needs the state as it was read as
    // well as the new one.
    const Annex read = now;
    // The number is asked for through a callback, so the attribute of `state` is read only once a
    // heading has matched.
    track_annex_heading(
        now, walked.content_index, walked.text, subject, [&] { return !state.attr(number_field).is_none(); },
        after_tail, own);
    store(now, read, annex);
}

// Which walk tags a BAB/Pasal regulation: the classifier on its own state
// while the records, the classifier and tag writer this walk calls by name
// and the content walk are the modules' own (the classifier asks each of its
// own steps where it reaches it), else the general walk below, on the records.
enum class Walk { OnState, OnRecords };
Walk standard_walk_road() {
    // One replaced name is enough to choose the records: the walk on C++ state would not call the
    // replacement.
    for (const ModuleStep &step : standard_walk_steps)
        if (!step.is_own()) return Walk::OnRecords;
    return content_walk_is_own() ? Walk::OnState : Walk::OnRecords;
}

nb::list tag_elements(nb::handle elements, nb::handle regulation_metadata) {
    // One mapping of the document keys serves either walk: neither changes it.
    nb::object doc_meta = this_module.attr(names::build_document_metadata)(regulation_metadata);
    // The faster walk can still decline by returning nothing. The general walk then starts from
    // the first element with records of its own.
    if (standard_walk_road() == Walk::OnState)
        if (std::optional<nb::list> tagged = standard_walk(elements, regulation_metadata, doc_meta)) return *tagged;
    nb::object is_amendment = regulation_metadata.attr(names::is_amendment);
    nb::object hier = this_module.attr(VT_NAME("HierarchyContext"))(),
               amend = this_module.attr(VT_NAME("AmendmentState"))(),
               expl = this_module.attr(VT_NAME("ExplanationState"))(), annex = this_module.attr(names::annex_state)();
    // Kept as a Python object because it is passed to the classifier and replaced by whatever the
    // classifier returns for it.
    nb::object reached_tail = nb::bool_(false);
    nb::object classify = this_module.attr(VT_NAME("classify_element")),
               tags_of = this_module.attr(VT_NAME("build_structural_tags"));
    return walk_content(elements, doc_meta, [&](Walked &walked) {
        std::string utf8 = to_utf8(walked.text);
        // The subject is built on `utf8`, so that string is kept as a local for as long as the
        // subject is in use.
        re::Subject subject(utf8);
        // Asked at each element: the classifier before it may be a host's.
        const bool own = openings_are_own();
        // Set before the classifier runs, so the element that opens the explanation is itself
        // classified with the flag on. It is not cleared again in this walk.
        if (opens_explanation(walked.text, subject, own))
            nb::setattr(expl, VT_NAME("reached_explanation"), nb::bool_(true));
        // Also ahead of the classifier, which reads the annex record. `after_tail` is false here:
        // in this family a closing block that has been reached does not by itself let a heading
        // open an annex; a current article number does.
        track_annex_record(annex, walked, subject, hier, "article_number", false, own);
        nb::tuple classified =
            nb::cast<nb::tuple>(classify(walked.text, hier, amend, is_amendment, expl, reached_tail, annex));
        // The second result is the tail flag for the next element; the first is this element's
        // role.
        reached_tail = classified[1];
        nb::dict kw;
        kw[VT_NAME("reg_structure")] = classified[0];
        kw[VT_NAME("hier")] = hier;
        kw[VT_NAME("amend")] = amend;
        kw[VT_NAME("expl")] = expl;
        kw[names::is_amendment] = is_amendment;
        kw[VT_NAME("annex")] = annex;
        // Tags overwrite incoming metadata of the same name, so an element that was tagged before
        // gets fresh values.
        walked.meta.update(call_kw(tags_of, kw));
    });
}

// The decision and instruction walks: flat ordinal-word lists.
nb::list tag_list_elements(nb::handle elements, nb::handle regulation_metadata, nb::handle opens_at,
                           const char *state_class, const char *classifier, const char *number_field, const char *key,
                           const char *opened_field = "seen_declaration") {
    // The state class, the classifier and the field names arrive as strings, so one walk serves
    // three document kinds. `number_field` is used twice: a value in it allows annex headings to
    // count, and it is the number written under `key`.
    nb::object state = this_module.attr(state_class)(), annex = this_module.attr(names::annex_state)();
    nb::object reached_tail = nb::bool_(false);
    nb::object doc_meta = this_module.attr(names::build_document_metadata)(regulation_metadata);
    nb::object classify = this_module.attr(classifier),
               tail_structures = this_module.attr(VT_NAME("DOCUMENT_TAIL_STRUCTURES"));
    nb::object keys = this_module.attr(VT_NAME("STRUCTURAL_METADATA_KEYS"));
    return walk_content(elements, doc_meta, [&](Walked &walked) {
        // Treats the list as opened from this index on, without waiting for the opening words.
        // With `opens_at` 3, content elements 0 to 2 leave the field alone and element 3 and later
        // ones set it, before the classifier sees them.
        if (!opens_at.is_none() && walked.content_index >= nb::cast<Py_ssize_t>(opens_at))
            nb::setattr(state, opened_field, nb::bool_(true));
        std::string utf8 = to_utf8(walked.text);
        // `reached_tail` still holds the answer for the preceding elements at this point, so an
        // annex heading can open right after the closing block but not because of its own
        // classification.
        track_annex_record(annex, walked, re::Subject(utf8), state, number_field, truthy(reached_tail),
                           openings_are_own());
        nb::tuple classified = nb::cast<nb::tuple>(classify(walked.text, state, reached_tail, annex));
        reached_tail = classified[1];
        nb::object role = classified[0];
        nb::dict &meta = walked.meta;
        meta[VT_NAME("regulation_structure")] = role;
        // Blanks the shared structural keys, which also drops stale values copied from the input.
        // The annex and list numbers are written afterwards, so this loop cannot erase them.
        for (nb::handle k : keys) meta[k] = nb::none();
        meta[VT_NAME("regulation_annex_number")] = annex.attr(VT_NAME("number"));
        // The state still holds the last clause's number when the closing block begins. Writing
        // none for tail roles keeps that number from being attached to them.
        meta[nb::str(key)] = contains(tail_structures, role) ? nb::none() : state.attr(number_field);
    });
}

// `opens_at` counts content elements of the presplit list, not of `elements`, because the walk
// runs on the former. The opening flag of this state is "seen_title" instead of the default field.
nb::list tag_official_memorandum_elements(nb::handle elements, nb::handle regulation_metadata, nb::handle opens_at) {
    nb::object presplit = this_module.attr(names::presplit_official_memorandum_inline_sub_points)(elements);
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

// Tries each kind of list marker whose longest run has a starting point, tags the document again
// from there and compares the attempts by their structural anchors. The taggers are called through
// the module, so replaced ones are used.
nb::object retag_without_declaration(nb::handle elements, nb::handle regulation_metadata, nb::handle tagged) {
    nb::object split = this_module.attr(names::presplit_official_memorandum_inline_sub_points)(elements);
    nb::object texts = this_module.attr(VT_NAME("collect_content_texts"))(split);
    nb::object find = this_module.attr(VT_NAME("find_longest_marker_run"));
    nb::object type = regulation_metadata.attr(VT_NAME("legislation_type"));
    struct Candidate {
        nb::object kind, tagging;
        Py_ssize_t anchors;
    };
    std::vector<Candidate> candidates;
    nb::object count = this_module.attr(VT_NAME("count_structural_anchors"));
    // Passes `split` and not `elements`, because `start` was found in the texts of the split list
    // and would point elsewhere in the unsplit one.
    auto retry = [&](nb::object kind, const char *tagger, nb::object start) {
        nb::dict kw;
        kw[VT_NAME("opens_at")] = start;
        nb::object tagging = call(this_module.attr(tagger), nb::make_tuple(split, regulation_metadata), kw);
        candidates.push_back({kind, tagging, nb::cast<Py_ssize_t>(count(tagging))});
    };
    // The position found in `texts` is used directly as a content index, so
    // `collect_content_texts` and `iter_content_elements` must number the elements alike.
    nb::object point_start = find(texts, this_module.attr(VT_NAME("read_point_marker")));
    if (!point_start.is_none())
        retry(this_module.attr(VT_NAME("POINT_MARKER_KIND")), "tag_official_memorandum_elements", point_start);
    nb::object ordinal_start = find(texts, this_module.attr(VT_NAME("read_ordinal_marker")));
    if (!ordinal_start.is_none()) {
        // Ordinal words occur in two families. Only the type "Kep" selects the decision walk;
        // every other type, none included, goes to the instruction walk.
        bool kep = equal(type, nb::str("Kep"));
        retry(this_module.attr(VT_NAME("ORDINAL_MARKER_KIND")),
              kep ? "tag_decision_elements" : "tag_instruction_elements", ordinal_start);
    }
    nb::object preferred = nb::none();
    nb::object table = this_module.attr(VT_NAME("PREFERRED_MARKER_KIND"));
    // A type that is not a string, such as none, skips the lookup and leaves no preference, so the
    // anchor count alone decides.
    if (PyUnicode_Check(type.ptr()))
        for (auto [key, value] : nb::cast<nb::dict>(table))
            if (equal(key, type)) preferred = nb::borrow(value);
    const Candidate *best = nullptr;
    std::pair<bool, Py_ssize_t> best_key{false, 0};
    for (const Candidate &c : candidates) {
        // An attempt without anchors is dropped even when its kind is the preferred one.
        if (c.anchors == 0) continue;
        // Pairs compare by the preference first and the count second. A preferred kind with 2
        // anchors gives (true, 2) and beats (false, 9); with no preference, 9 beats 2. The
        // comparison is strict, so on equal keys the earlier attempt, the point list, stays.
        std::pair<bool, Py_ssize_t> key{!preferred.is_none() && equal(c.kind, preferred), c.anchors};
        if (!best || key > best_key) best = &c, best_key = key;
    }
    // Without a winner the very object passed in as `tagged` is returned, not a copy.
    return best ? best->tagging : nb::borrow(tagged);
}

// The list walks share their arguments and result.
void def_list_walk(nb::module_ &m, const char *name, nb::list (*walk)(nb::handle, nb::handle, nb::handle),
                   const char *doc) {
    // Held in a local because `nb::sig` takes only a pointer, which must stay valid through the
    // `def` call.
    const std::string sig = cat("def ", name,
                                "(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata, "
                                "opens_at: int | None = None) -> list[dict[str, Any]]");
    m.def(name, walk, nb::arg("elements").none(), nb::arg("regulation_metadata").none(),
          nb::arg("opens_at").none() = nb::none(), nb::sig(sig.c_str()), doc);
}

void init(nb::module_ &m) {
    m.doc() = "The document-family walks of the regulation tagger.";
    // The functions above look these names up in this module at call time, so a name they use has
    // to be bound here, and rebinding it on the module changes what the walks call.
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
    def_list_walk(m, "tag_official_memorandum_elements", &tag_official_memorandum_elements,
                  "Tags a circular letter: its numbered points and sub-items after the title line (or from content "
                  "index `opens_at`), the closing block and annexes.");
    def_list_walk(m, "tag_decision_elements", &tag_decision_elements,
                  "Tags a decision: its ordinal-word clauses after MEMUTUSKAN (or from content index `opens_at`), the "
                  "closing block and annexes.");
    def_list_walk(m, "tag_instruction_elements", &tag_instruction_elements,
                  "Tags a presidential instruction: its ordinal-word instructions after menginstruksikan: (or from "
                  "content index `opens_at`), the closing block and annexes.");
    m.def("retag_without_declaration", &retag_without_declaration, nb::arg("elements").none(),
          nb::arg("regulation_metadata").none(), nb::arg("tagged").none(),
          nb::sig("def retag_without_declaration(elements: list[dict[str, Any]], regulation_metadata: "
                  "RODevizizozaVizezoMetadata, tagged: list[dict[str, Any]]) -> list[dict[str, Any]]"),
          "Re-tags a document in which no section was recognised from the shape of its numbered lists; the first "
          "tagging comes back unchanged when no list resolves.");
    // Placed after the bindings, so each step finds its name in the module.
    for (const ModuleStep &step : standard_walk_steps) step.remember(m);
    for (const ModuleStep *step : {&explanation_step, &annex_heading_step, &annex_reference_step}) step->remember(m);
}

}  // namespace

// One answer covers all three patterns: replacing any of them sends both the explanation and the
// annex checks through the module's current objects.
bool openings_are_own() {
    return explanation_step.is_own() && annex_heading_step.is_own() && annex_reference_step.is_own();
}

// `subject` and `text` must hold the same string, since `own` decides which of the two is matched.
bool opens_explanation(nb::handle text, const re::Subject &subject, bool own) {
    if (own) return openings().explanation.match(subject).has_value();
    return !explanation_step.get().attr(names::match)(text).is_none();
}

// Updates the annex state for one element and must run once per content element, in order.
// `is_header` describes the current element only, while `reached` and `number` last until a later
// heading changes them.
void track_annex_heading(Annex &annex, Py_ssize_t content_index, nb::handle text, const re::Subject &subject,
                         const std::function<bool()> &numbered, bool after_tail, bool own) {
    annex.is_header = false;
    // The heading's number, or nothing when the element opens no annex.
    std::optional<nb::object> number;
    // An empty `number` means no heading matched; a `number` holding none means a heading matched
    // but carries no number. The test further down relies on that difference.
    if (own) {
        const re::Pattern *pattern = &openings().annex_heading;
        std::optional<re::Match> m = pattern->match(subject);
        // The reference form is tried only when the plain heading fails. `pattern` follows the one
        // that matched, because the index of the "number" group is looked up in that same pattern.
        if (!m) pattern = &openings().annex_reference, m = pattern->match(subject);
        if (m) {
            // Covers both a pattern without such a group, where the index is negative, and a group
            // that took no part in the match.
            const int g = pattern->group_index("number");
            number = g >= 0 && m->has(static_cast<size_t>(g)) ? nb::object(str(m->group(static_cast<size_t>(g))))
                                                              : nb::none();
        }
    } else {
        nb::object m = annex_heading_step.get().attr(names::match)(text);
        if (m.is_none()) m = annex_reference_step.get().attr(names::match)(text);
        if (!m.is_none()) number = m.attr(VT_NAME("group"))("number");
    }
    // A matching text alone is not enough, as body text can look like a heading. At content index
    // 4, with no number seen, no annex reached and no tail, the match is ignored; at index 1 it
    // opens an annex, which covers a document that begins with one.
    if (number && (numbered() || annex.reached || content_index == 0 || content_index == 1 || after_tail)) {
        annex.reached = annex.is_header = true;
        // Overwrites the earlier number even with none, so an unnumbered annex that follows annex
        // "I" does not inherit "I".
        annex.number = std::move(*number);
    }
}

}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
