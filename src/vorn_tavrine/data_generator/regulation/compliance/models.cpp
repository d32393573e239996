// The answer shapes of the two compliance sub-extractors: the concept
// extractor answers with a `ConceptExtractionOutput`, the obligation extractor
// with an `ObligationExtractionOutput`. The records are pydantic models that
// drop keys that are no fields and trim text, so that small drift in a model's
// answer validates, while a missing required field or a value of the wrong
// type fails the whole answer. The module also holds the concept types the
// prompt names and the modalities an obligation may keep.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::data_generator::regulation::compliance {
namespace {

// The generator's kModelsModule repeats this string to import MODALITIES and the two output
// classes, so both must change together.
constexpr const char *kModule = "vorn_tavrine.data_generator.regulation.compliance.models";

// Builds the Python type list[X] at run time; for str it is GenericAlias(list, (str,)), that is
// list[str]. Pydantic needs the element type to validate the entries and not just the list.
nb::object list_of(nb::handle type) {
    return import_attr("types", "GenericAlias")(builtin("list"), nb::make_tuple(type));
}

// Classes are created from the inside out: the shared base, then the items, then the outputs,
// because a field's type is the finished class object and not a name resolved later.
void init(nb::module_ &m) {
    m.doc() = "Response schemas of the compliance sub-extractors and their vocabularies.";
    bind_names(m, "pydantic", {"BaseModel", "ConfigDict", "Field"});

    // Not enforced by the schema: the "type" field of ConceptItem is plain text, so a type outside
    // this tuple still validates.
    m.attr("CONCEPT_TYPES") = nb::make_tuple("entity", "concept", "process", "role", "organization", "requirement",
                                             "constraint", "condition");
    // obligation_answer compares stripped, upper-cased text with these entries, so a new one must
    // be in upper case or it can never match.
    m.attr("MODALITIES") =
        nb::make_tuple("OBLIGATION", "PROHIBITION", "REQUIREMENT", "PROCEDURE", "DEFINITION", "SANCTION");

    nb::handle text(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object field = m.attr("Field");
    // A default factory gives each instance its own list.
    auto new_list = [&] { return field(nb::arg("default_factory") = builtin("list")); };

    // Despite its name, the class tolerates drift: {"name": " Bank ", "note": 1} validates as a
    // ConceptItem with the name "Bank" and without "note".
    nb::object strict =
        ClassBuilder(m, "_StrictModel")
            .base(m.attr("BaseModel"))
            .doc(
                "Base of the compliance schemas: unknown keys are dropped, text is stripped, and a field with an "
                "alias can be filled under either name.")
            .attr("model_config",
                  m.attr("ConfigDict")(nb::arg("extra") = "ignore", nb::arg("str_strip_whitespace") = true,
                                       nb::arg("populate_by_name") = true))
            .build();

    // The name alone is required. The empty defaults cover missing keys, not nulls: a description
    // of None is no string and fails the answer that contains it.
    nb::object concept_item = ClassBuilder(m, "ConceptItem")
                                  .base(strict)
                                  .doc("A single concept extracted from a regulation article.")
                                  .field("name", text)
                                  .field("type", text, nb::str(""))
                                  .field("description", text, nb::str(""))
                                  .build();

    // All three fields are required, since a relationship without one of its ends or its predicate
    // says nothing. One incomplete entry therefore sends the whole concept answer to the fallback.
    nb::object relationship =
        ClassBuilder(m, "ConceptRelationship")
            .base(strict)
            .doc(
                "A relationship between two concepts. The predicate is a free string, expected in "
                "UPPER_SNAKE_CASE (e.g. WAJIB_MENYAMPAIKAN, MEMILIKI_BATAS).")
            .field("source", text)
            .field("predicate", text)
            .field("target", text)
            .build();

    // Because both lists have defaults, {} validates and a call without arguments works, which
    // concept_fallback relies on.
    ClassBuilder(m, "ConceptExtractionOutput")
        .base(strict)
        .doc("Output schema for the concept sub-extractor LLM call.")
        .field("concepts", list_of(concept_item), new_list())
        .field("concept_relationships", list_of(relationship), new_list())
        .build();

    // No field is required, so a sparse obligation does not fail its answer. The modality is plain
    // text for the same reason: obligation_answer later drops the single item whose modality is
    // empty or unknown, where an enumerated type here would reject the whole list.
    nb::object obligation =
        ClassBuilder(m, "ObligationItem")
            .base(strict)
            .doc(
                "One compliance-testable normative requirement. Besides the seven core parts of a norm (subject, "
                "action, object, condition, modality, sanction, source text) it carries a readable name, the full "
                "obligation text, a constraint (deadline or threshold) kept apart from the condition (trigger), the "
                "authority, and domain labels for tagging. The norm's object is held in the field `target_object`; "
                "its external key is \"object\".")
            .field("obligation_name", text, nb::str(""))
            .field("obligation_text", text, nb::str(""))
            .field("subject", text, nb::str(""))
            .field("action", text, nb::str(""))
            .field("target_object", text, field(nb::arg("default") = "", nb::arg("alias") = "object"))
            .field("condition", text, nb::str(""))
            .field("constraint", text, nb::str(""))
            .field("authority", text, nb::str(""))
            .field("domain_labels", list_of(text), new_list())
            .field("modality", text, nb::str(""))
            .field("sanction", text, nb::str(""))
            .field("source_text", text, nb::str(""))
            .build();

    // The default list is what lets obligation_fallback build an empty output without arguments.
    ClassBuilder(m, "ObligationExtractionOutput")
        .base(strict)
        .doc("Output schema for the obligation sub-extractor LLM call.")
        .field("obligations", list_of(obligation), new_list())
        .build();
}

}  // namespace
}  // namespace vt::data_generator::regulation::compliance

VT_MODULE(vt::data_generator::regulation::compliance::kModule, vt::data_generator::regulation::compliance::init);
