// The records the regulation chunker holds while it cuts a parsed regulation:
// one chunk (`RegulationChunk`) with the document facts it shares with the
// other chunks, its own structural facts (`ChunkArticleMetadata`), the
// article's numbered clauses (`ClauseData`) and the same-regulation citations
// found in it (`CitationData`). Plain data records.
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::chunker::id_regulation {
namespace {

// Creates four Python dataclasses from tables of field name, annotation and default. `init` first
// binds the imported types on the module, then passes each table to `record`, which builds the
// class and applies the `dataclass` decorator. The records nest, so they are created innermost
// first: the clause and citation classes appear in annotations of the article metadata, which in
// turn annotates a field of the chunk.
constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.models";

nb::object optional(nb::handle type) { return import_attr("typing", "Optional")[type]; }
nb::object list_of(nb::handle type) {
    return import_attr("types", "GenericAlias")(builtin("list"), nb::make_tuple(type));
}
// A list default has to go through a factory: `dataclass` rejects a plain list as a default, and
// the factory gives each instance a list of its own. Each call here returns a new field object,
// because `dataclass` writes the field's name and type into it.
nb::object new_list() { return import_attr("dataclasses", "field")(nb::arg("default_factory") = builtin("list")); }

// A field without a default when `value` is invalid.
struct Field {
    const char *name;
    nb::object annotation;
    // Python's None is a valid object, so it stands for a default of None; only a null
    // `nb::object` means that there is no default.
    nb::object value;
};

// The order of `fields` sets the order of the `__init__` parameters, so fields without a default
// must precede those with one, or `dataclass` raises TypeError.
nb::object record(nb::module_ &m, const char *name, const char *doc, const std::vector<Field> &fields) {
    ClassBuilder b(m, name);
    b.doc(doc);
    for (const Field &f : fields) {
        if (f.value.is_valid())
            b.field(f.name, f.annotation, f.value);
        else
            b.field(f.name, f.annotation);
    }
    nb::object cls = b.build();
    // The decorator adds its methods to the class in place and returns that same class, so its
    // result can be dropped.
    import_attr("dataclasses", "dataclass")(cls);
    return cls;
}

void init(nb::module_ &m) {
    m.doc() = "Records of regulation chunks: clauses, citations, article metadata and the chunk itself.";
    // These names must be bound before the tables below, which read them back with `m.attr` for
    // their annotations.
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"AmendmentOperation", "CitationType"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.models", {"RODevizizozaVizezoMetadata"});
    nb::object s = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
    nb::object i = nb::borrow(reinterpret_cast<PyObject *>(&PyLong_Type));
    // `required` is left null on purpose, as the marker that `record` tests for.
    nb::object os = optional(s), oi = optional(i), none = nb::none(), required;
    nb::object clause = record(m, "ClauseData", "One numbered clause (ayat) of an article.",
                               {{"clause_number", s, required}, {"text", s, required}});
    nb::object citation = record(m, "CitationData", "One same-regulation citation found in a regulation chunk.",
                                 {{"citation_type", m.attr("CitationType"), required},
                                  {"raw", s, required},
                                  {"article", os, required},
                                  {"clause", os, required},
                                  {"source_clause", os, none}});
    nb::object mapping =
        import_attr("types", "GenericAlias")(builtin("dict"), nb::make_tuple(s, import_attr("typing", "Any")));
    // An Optional annotation does not make an argument optional: `chapter_number` accepts None but
    // must be passed, while `annex_number` may be left out. The first twelve fields are required,
    // the next ten default to None, and the last two start as empty lists.
    nb::object article = record(m, "ChunkArticleMetadata", "The structural facts of one regulation chunk or sub-chunk.",
                                {{"chapter_number", os, required},
                                 {"chapter_title", os, required},
                                 {"part_number", os, required},
                                 {"part_title", os, required},
                                 {"paragraph_number", os, required},
                                 {"paragraph_title", os, required},
                                 {"subparagraph_number", os, required},
                                 {"subparagraph_title", os, required},
                                 {"article_number", os, required},
                                 {"page", oi, required},
                                 {"clauses", list_of(clause), required},
                                 {"section_type", s, required},
                                 {"amendment_item_number", oi, none},
                                 {"operation", optional(m.attr("AmendmentOperation")), none},
                                 {"target_article_number", os, none},
                                 {"amendment_group_level", os, none},
                                 {"amendment_group_number", os, none},
                                 {"amendment_group_title", os, none},
                                 {"amendment_group_parent_chapter_number", os, none},
                                 {"amendment_group_parent_part_number", os, none},
                                 {"amendment_group_parent_paragraph_number", os, none},
                                 {"annex_number", os, none},
                                 {"citations", list_of(citation), new_list()},
                                 {"position", list_of(mapping), new_list()}});
    record(m, "RegulationChunk", "One article-boundary regulation chunk or sub-chunk.",
           {{"text", s, required},
            {"regulation_metadata", m.attr("RODevizizozaVizezoMetadata"), required},
            {"metadata", article, required},
            {"sub_chunk_index", oi, none}});
}

}  // namespace
}  // namespace vt::chunker::id_regulation

VT_MODULE(vt::chunker::id_regulation::kModule, vt::chunker::id_regulation::init);
