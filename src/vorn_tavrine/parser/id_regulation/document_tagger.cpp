// The document-family walks of the regulation tagger: one pass per document
// over its elements, threading the walk state through the classifiers.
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
        if (utils::regulation_pattern("EXPLANATION_RE").match(subject)) nb::setattr(expl, "reached_explanation", nb::bool_(true));
        nb::setattr(annex, "is_header", nb::bool_(false));
        nb::object annex_match = this_module.attr("ANNEX_HEADING_RE").attr("match")(text);
        if (annex_match.is_none()) annex_match = this_module.attr("ANNEX_REFERENCE_HEADING_RE").attr("match")(text);
        if (!annex_match.is_none() && (!hier.attr("article_number").is_none() || truthy(annex.attr("reached")) ||
                                       content_index == 0 || content_index == 1)) {
            nb::setattr(annex, "reached", nb::bool_(true));
            nb::setattr(annex, "is_header", nb::bool_(true));
            nb::setattr(annex, "number", annex_match.attr("group")("number"));
        }
        nb::tuple classified = nb::cast<nb::tuple>(classify(text, hier, amend, is_amendment, expl, reached_tail, annex));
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

void init(nb::module_ &m) {
    m.doc() = "The document-family walks of the regulation tagger.";
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"ANNEX_HEADING_RE", "ANNEX_REFERENCE_HEADING_RE", "EXPLANATION_RE"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.states",
               {"AmendmentState", "AnnexState", "ExplanationState", "HierarchyContext"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.parser_utils", {"build_document_metadata", "iter_content_elements"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.element_classifier", {"build_structural_tags", "classify_element"});
    m.def("tag_elements", &tag_elements, nb::arg("elements").none(), nb::arg("regulation_metadata").none(),
          nb::sig("def tag_elements(elements: list[dict[str, Any]], regulation_metadata: RODevizizozaVizezoMetadata) "
                  "-> list[dict[str, Any]]"),
          "Tags the elements of a BAB/Pasal regulation (with its amendment items, explanation, closing block and "
          "annexes): one new element per input element, in order, with the structural and document keys.");
}

}  // namespace
}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
