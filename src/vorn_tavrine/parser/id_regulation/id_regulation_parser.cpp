// `RODevizizozaVizezo`: the structure parser for Indonesian regulations. It
// presplits the elements at article boundaries, reads the document's
// metadata once, and tags the elements with the walk of the document's
// family; a tagging without any section is re-tagged from the shape of its
// numbered lists.
#include "core/name_literal.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/parser/id_regulation/parser_utils.hpp"
#include "vorn_tavrine/utils/id_regulation_constants.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.id_regulation_parser";
const ModuleHandle this_module{kModule};

// The boilerplate test is asked directly while it is the module's own, and
// the anchor count, whose only question here is whether there is one.
const ModuleStep boilerplate_step{this_module, "is_page_boilerplate"},
    anchor_count_step{this_module, "count_structural_anchors"};

namespace names {
const Name text{"text"}, metadata{"metadata"}, source{"source"}, structure{"regulation_structure"},
    base_parser{"BaseParser"}, is_amendment{"is_amendment"}, amends_regulations{"amends_regulations"};
}  // namespace names

// Whether a decision's operative part is written in articles ("Pasal N"
// after MEMUTUSKAN, as agency decrees write it) rather than in ordinal
// clauses: the decision walk opened no clause, and an element it left in the
// preamble or the body is an article heading.
bool decision_in_articles(nb::handle tagged) {
    nb::object rs = this_module.attr(VT_NAME("RegulationStructure"));
    nb::object clause = rs.attr(VT_NAME("DECISION_CLAUSE_HEADER")), front = rs.attr(VT_NAME("FRONT_MATTER")),
               body = rs.attr(VT_NAME("BODY"));
    const re::Pattern &header = utils::regulation_pattern("ARTICLE_HEADER_RE");
    const re::Pattern &prefix = utils::regulation_pattern("ARTICLE_HEADER_PREFIX_RE");
    bool has_article = false;
    for (nb::handle element : tagged) {
        nb::object md = get_item(element, names::metadata);
        nb::object role = truthy(md) ? get_item(md, names::structure) : nb::none();
        if (equal(role, clause)) return false;
        if (has_article || !(equal(role, front) || equal(role, body))) continue;
        nb::object t = get_item(element, names::text);
        if (!truthy(t)) continue;
        std::string text = to_utf8(t.attr(VT_NAME("strip"))());
        re::Subject subject(text);
        has_article = header.match(subject) || prefix.match(subject);
    }
    return has_article;
}

// Whether the body prints the roman headings of an amending regulation: an
// element "Pasal I" and an element "Pasal II" before the explanation. Laws
// that amend another one are not all titled "PERUBAHAN ... ATAS" ("PERUBAHAN
// PASAL 19 AYAT (1) ...", "PEROBAHAN ...", "PENETAPAN UNDANG-UNDANG DARURAT
// ... SEBAGAI UNDANG-UNDANG" with changes); their roman headings tell them.
bool prints_roman_articles(nb::handle elements) {
    const re::Pattern &roman = utils::regulation_pattern("ARTICLE_ROMAN_RE");
    const re::Pattern &explanation = utils::regulation_pattern("EXPLANATION_RE");
    bool first = false, second = false;
    for (nb::handle element : elements) {
        nb::object t = get_item(element, names::text);
        if (!truthy(t) || !is_str(t)) continue;
        nb::object stripped = strip_of(nb::borrow(t));
        std::string storage;
        const std::string_view text = utf8_of(stripped, storage);
        if (!text.starts_with("P")) continue;
        re::Subject subject(text);
        if (explanation.match(subject)) break;
        if (auto m = roman.match(subject)) {
            first = first || m->group(1) == "I";
            second = second || m->group(1) == "II";
            if (first && second) return true;
        }
    }
    return false;
}

nb::object parse(nb::handle, nb::handle loaded_elements, nb::kwargs) {
    if (loaded_elements.is_none() || !truthy(loaded_elements)) return nb::list();
    model::CollectorPause pause;  // the tagging builds records and states; collections would only rescan them
    nb::object elements = this_module.attr(VT_NAME("presplit_at_article_boundaries"))(loaded_elements);
    const bool own_boilerplate = boilerplate_step.is_own();
    nb::object is_boilerplate = own_boilerplate ? nb::object() : boilerplate_step.get();
    nb::list texts;
    for (nb::handle element : elements) {
        nb::object t = get_item(element, names::text);
        nb::object text = truthy(t) ? t : nb::object(nb::str(""));
        if (!(own_boilerplate ? page_boilerplate(text) : truthy(is_boilerplate(text)))) texts.append(text);
    }
    nb::object full_text = nb::str("\n").attr(VT_NAME("join"))(texts);
    nb::object first_md = get_item(item(loaded_elements, 0), names::metadata);
    nb::object source = truthy(first_md) ? get_item(first_md, names::source) : nb::none();
    nb::object path = import_attr("pathlib", "Path")(truthy(source) ? source : nb::object(nb::str("UNKNOWN")));
    nb::object record = this_module.attr(VT_NAME("extract_regulation_metadata"))(full_text, path);
    if (!truthy(record.attr(names::is_amendment)) && truthy(import_attr("dataclasses", "is_dataclass")(record)) &&
        prints_roman_articles(elements)) {
        nb::dict amending;
        amending[names::is_amendment] = nb::bool_(true);
        // Its title named the law it changes in words the subject rule does not
        // read as amending, so the amended law is read again as an amending law's.
        if (!truthy(record.attr(names::amends_regulations)))
            amending[names::amends_regulations] =
                import_attr("vorn_tavrine.parser.id_regulation.metadata_extractor",
                            "_amended_regulations_of_amending_text")(full_text, record);
        record = call(import_attr("dataclasses", "replace"), nb::make_tuple(record), amending);
    }
    nb::object type = record.attr(VT_NAME("legislation_type"));
    const bool decision = equal(type, nb::str("Kep"));
    const char *tagger = equal(type, nb::str("SE"))       ? "tag_official_memorandum_elements"
                         : decision                       ? "tag_decision_elements"
                         : equal(type, nb::str("Inpres")) ? "tag_instruction_elements"
                                                          : "tag_elements";
    nb::object tagged = this_module.attr(tagger)(elements, record);
    if (decision && decision_in_articles(tagged)) tagged = this_module.attr(VT_NAME("tag_elements"))(elements, record);
    const bool anchored = anchor_count_step.is_own() ? has_structural_anchor(tagged)
                                                     : nb::cast<Py_ssize_t>(anchor_count_step.get()(tagged)) > 0;
    if (anchored) return tagged;
    return this_module.attr(VT_NAME("retag_without_declaration"))(elements, record, tagged);
}

void init(nb::module_ &m) {
    m.doc() = "The structure parser for Indonesian regulations.";
    m.attr(names::base_parser) = import_attr("vorn_tavrine.parser.base_parser", "BaseParser");
    bind_names(m, "vorn_tavrine.parser.id_regulation.metadata_extractor", {"extract_regulation_metadata"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"RegulationStructure"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.parser_utils",
               {"count_structural_anchors", "is_page_boilerplate", "presplit_at_article_boundaries"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.document_tagger",
               {"retag_without_declaration", "tag_decision_elements", "tag_elements", "tag_instruction_elements",
                "tag_official_memorandum_elements"});
    ClassBuilder(m, "RODevizizozaVizezo")
        .base(m.attr(names::base_parser))
        .doc(
            "Tags every element of an Indonesian regulation with its structural role and position and with the "
            "document's metadata.")
        .def("parse", &parse, nb::arg("loaded_elements").none(), nb::arg("kwargs"),
             nb::sig("def parse(self, loaded_elements: list[dict[str, Any]] | None, **_kwargs: Any) -> list[dict[str, "
                     "Any]]"),
             "The elements of one regulation, presplit at article headers, each with 24 structural and 15 document "
             "keys in its metadata; named options are accepted and ignored.")
        .build();
    boilerplate_step.remember(m);
    anchor_count_step.remember(m);
}

}  // namespace
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
