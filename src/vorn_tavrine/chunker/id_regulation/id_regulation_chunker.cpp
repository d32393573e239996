// `IDRegulationChunker`: the chunker of Indonesian regulations. It drops the
// page furniture the regulation tagger marked, groups the tagged elements by
// article (or, in an amending regulation, by amendment item and target
// article, with the explanation and annexes grouped apart), cuts a group
// longer than the limit on element boundaries (a single overlong element by
// a recursive character splitter), and gives every chunk the regulation
// chunk metadata: document facts, hierarchy, clauses, citations, amendment
// and annex data, chunk id and order.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/logging.hpp"
#include "core/name_literal.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/chunker/id_regulation/citation_extractor.hpp"
#include "vorn_tavrine/chunker/id_regulation/grouper/grouping.hpp"
#include "vorn_tavrine/chunker/utils.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::chunker::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.chunker.id_regulation.id_regulation_chunker";
const ModuleHandle this_module{kModule};

constexpr long kDefaultMaxChunkChars = 10000;
constexpr long kOversizeChunkOverlap = 360;

namespace names {
const Name text{"text"}, metadata{"metadata"}, structure_key{"regulation_structure"}, number_key{"regulation_number"},
    max_chunk_chars{"_max_chunk_chars"}, oversize_splitter{"_oversize_splitter"}, elements{"elements"},
    article_number{"article_number"}, section_type{"section_type"}, amendment_extras{"amendment_extras"},
    annex_number{"annex_number"}, sub_chunk_index{"sub_chunk_index"}, clauses{"clauses"}, citations{"citations"},
    clause_number{"clause_number"}, article{"article"}, clause{"clause"}, value{"value"}, strip{"strip"},
    file_id{"file_id"}, chunk_index{"chunk_index"}, chunk_id{"chunk_id"}, order{"order"},
    regulation_id{"regulation_id"}, version_tag{"version_tag"}, regulation_metadata{"regulation_metadata"},
    media{"media"}, element{"Element"}, element_metadata{"ElementMetadata"}, paragraph{"PARAGRAPH"},
    ro_devizizoza_vizezo_metadata{"RODevizizozaVizezoMetadata"},
    recursive_character_text_splitter{"RecursiveCharacterTextSplitter"},
    target_article_number_key{"TARGET_ARTICLE_NUMBER_KEY"}, oversize_split_separators{"_OVERSIZE_SPLIT_SEPARATORS"},
    section_types_without_own_structure{"_SECTION_TYPES_WITHOUT_OWN_STRUCTURE"},
    section_types_with_primary_only_structure{"_SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE"}, about{"about"},
    amends_regulations{"amends_regulations"}, effective_date{"effective_date"}, hashlib{"hashlib"}, info{"info"},
    is_amendment{"is_amendment"}, join_text{"join_text"}, legal_bases{"legal_bases"},
    legislation_sub_type{"legislation_sub_type"}, legislation_type{"legislation_type"}, logger{"logger"},
    operation{"operation"}, revokes_regulations{"revokes_regulations"}, warning{"warning"}, year{"year"};
}  // namespace names

// What a host may replace, each with the fast path that asks for it.
// Methods of IDRegulationChunker:
const Step resolve_section_type_step{"_resolve_section_type"},           // for_each_slice: the group's text joined once
    accumulate_group_subchunks_step{"_accumulate_group_subchunks"},      // for_each_slice: likewise
    build_chunks_step{"_build_chunks"},                                  // chunk: the chunks made as values
    build_regulation_chunk_step{"_build_regulation_chunk"},              // chunks_of: a slice's chunk made as values
    derive_clauses_and_citations_step{"_derive_clauses_and_citations"},  // slice_chunk: derived here
    chunk_to_element_step{"_chunk_to_element"},                          // these three and element_output_steps:
    build_element_step{"_build_element"},                                // chunk_mappings writes the mappings
    reassign_chunk_index_step{"_reassign_chunk_index"};                  // without the element records
// Names of this module:
const ModuleStep join_text_step{this_module, "join_text"},     // for_each_slice: the group's text joined once
    extract_citations_step{this_module, "extract_citations"};  // derive: the citations found as mapping entries
const ModuleStep element_output_steps[] = {
    {this_module, "Element"},
    {this_module, "Element.__init__"},
    {this_module, "Element.model_dump"},
    {this_module, "Element.to_list_dict"},
    {this_module, "ElementMetadata"},
    {this_module, "ElementMetadata.model_dump"},
    {this_module, "RODevizizozaVizezoMetadata"},
};
// The chunk records, built in place while their classes are the module's own
// (and the mappings written without them only then).
const record::Builder article_metadata_class{this_module, "ChunkArticleMetadata"},
    chunk_class{this_module, "RegulationChunk"};

nb::object logger() { return this_module.attr(names::logger); }

nb::object metadata_of(nb::handle element) {
    nb::object meta = get_item(element, names::metadata);
    return truthy(meta) ? meta : nb::object(nb::dict());
}

nb::str stripped_text(nb::handle element) {
    nb::object text = get_item(element, names::text);
    return truthy(text) ? nb::str(nb::str(text).attr(names::strip)()) : nb::str("");
}

// ---- the chunk pass ----

bool has_known_regulation_structure(nb::handle element) {
    nb::object value = get_item(metadata_of(element), names::structure_key, nb::str(""));
    return truthy(this_module.attr(VT_NAME("is_known_regulation_structure"))(value));
}

nb::object read_regulation_parser_metadata(nb::handle first_element) {
    nb::object meta = metadata_of(first_element);
    if (!contains(meta, names::number_key))
        logger().attr(names::warning)(
            "IDRegulationChunker: element lacks parser-stamped 'regulation_*' fields (missing 'regulation_number'); "
            "falling back to default regulation metadata. Ensure elements pass through RODevizizozaVizezo before "
            "chunking.");
    return this_module.attr(names::ro_devizizoza_vizezo_metadata).attr(VT_NAME("from_element_metadata"))(meta);
}

nb::str file_id_of(nb::handle elements) {
    // Random media ids are digested as their media's content (chunker/utils.hpp).
    chunker::MediaDigests media;
    for (nb::handle element : elements) {
        nb::object meta = get_item(element, names::metadata, nb::none());
        if (is_dict(meta)) media.add(this_module.get(), get_item(meta, names::media, nb::none()));
    }
    nb::list texts;
    for (nb::handle element : elements) {
        nb::object text = get_item(element, names::text);
        nb::str own = truthy(text) ? nb::str(text) : nb::str("");
        if (media.empty()) {
            texts.append(own);
            continue;
        }
        std::string stable;
        media.append_stable(stable, to_utf8(own));
        texts.append(vt::str(stable));
    }
    nb::object joined = nb::str("\n").attr(VT_NAME("join"))(texts);
    return nb::str(this_module.attr(names::hashlib)
                       .attr(VT_NAME("sha256"))(joined.attr(VT_NAME("encode"))("utf-8"))
                       .attr(VT_NAME("hexdigest"))());
}

nb::object chunk_to_element(nb::handle self, nb::handle chunk, nb::handle base_metadata, nb::handle file_id) {
    return self.attr(VT_NAME("_build_element"))(chunk, chunk.attr(names::text), base_metadata, file_id,
                                                nb::arg("sub_chunk_index") = chunk.attr(names::sub_chunk_index));
}

// ---- chunk assembly ----
//
// A chunk is held as one `ChunkFields` value from the slice that makes it to
// the mapping that is written of it; a RegulationChunk record exists only at
// the public edge: what `_build_chunks` and `_build_regulation_chunk` give a
// host, what they give back when a host replaced them, and what the element
// steps take.

// The section type; `joined` receives the group's joined text when it is made here.
nb::object resolve_section_type_as(nb::handle group, nb::object *joined) {
    nb::object explicit_type = group.attr(names::section_type);
    if (!explicit_type.is_none()) return explicit_type;
    if (group.attr(names::article_number).is_none()) return nb::str("front_matter");
    nb::object text = this_module.attr(names::join_text)(group.attr(names::elements));
    if (joined) *joined = text;
    return this_module.attr(VT_NAME("detect_article_section_type"))(text);
}

nb::object resolve_section_type(nb::handle group) { return resolve_section_type_as(group, nullptr); }

// Whether a line of the text, leading white space removed, is the header of
// `article_number`: "Pasal", a run of blanks ("Pasal  2" as a text layer may
// space it) and the number as a whole word ("Pasal 12" is no header of
// article 1).
bool has_own_header(nb::handle text, nb::handle article_number) {
    const std::string number = to_utf8(nb::str(article_number));
    for (nb::handle line : nb::str(text).attr(VT_NAME("splitlines"))()) {
        nb::object body = line.attr(VT_NAME("lstrip"))();
        if (!str_starts_with(body, nb::str("Pasal"))) continue;
        const std::string utf8 = to_utf8(body);
        std::string_view rest = std::string_view(utf8).substr(5);
        size_t blanks = 0;
        while (blanks < rest.size() && (rest[blanks] == ' ' || rest[blanks] == '\t')) ++blanks;
        if (blanks == 0 || !rest.substr(blanks).starts_with(number)) continue;
        const size_t end = 5 + blanks + number.size();
        // The number ends at a character that is no letter, digit or "_".
        if (end == utf8.size()) return true;
        const auto next = static_cast<unsigned char>(utf8[end]);
        if (next < 0x80) {
            if (!(std::isalnum(next) || next == '_')) return true;
            continue;
        }
        Py_ssize_t at = 0;
        for (size_t i = 0; i < end; ++i) at += (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
        if (!truthy(substring(body, at, at + 1).attr(VT_NAME("isalnum"))())) return true;
    }
    return false;
}

using citations::Citations;

struct Derived {
    nb::object clauses;
    Citations citations;
};

// The article's own header read as a citation: the first citation, when it is
// a bare reference to `article_number` and a line of the text is that header.
void drop_own_header(Citations &found, nb::handle text, nb::handle article_number) {
    if (article_number.is_none() || found.empty() || !has_own_header(text, article_number)) return;
    const citations::Citation &first = found.front();
    if (equal(first.article, article_number) && first.clause.is_none()) found.erase(found.begin());
}

// `_derive_clauses_and_citations`: the clauses and citations of a chunk text,
// the article's own header left out.
Derived derive(nb::handle text, nb::handle section_type, nb::handle article_number) {
    if (contains(this_module.attr(names::section_types_without_own_structure), section_type)) return {nb::list(), {}};
    nb::object clauses = this_module.attr(VT_NAME("extract_clauses"))(text);
    const bool own_extractor = extract_citations_step.is_own() && citations::entries_are_own();
    Citations found =
        own_extractor ? citations::found(text, clauses) : citations::read(extract_citations_step.call(text, clauses));
    drop_own_header(found, text, article_number);
    return {clauses, std::move(found)};
}

nb::tuple derive_clauses_and_citations(nb::handle text, nb::handle section_type, nb::handle article_number) {
    Derived derived = derive(text, section_type, article_number);
    return nb::make_tuple(derived.clauses, citations::records(derived.citations));
}

// The metadata keys read straight from a chunk's field of the same meaning,
// {metadata key, chunk field}, in the order the metadata holds them; the keys
// between the runs are built apart.
struct MetadataField {
    Name out, field;
};
const MetadataField kBeforeClauses[] = {
    {Name("chapter"), Name("chapter_number")},
    {Name("chapter_title"), Name("chapter_title")},
    {Name("part"), Name("part_number")},
    {Name("part_title"), Name("part_title")},
    {Name("paragraph"), Name("paragraph_number")},
    {Name("paragraph_title"), Name("paragraph_title")},
    {Name("subparagraph"), Name("subparagraph_number")},
    {Name("subparagraph_title"), Name("subparagraph_title")},
    {Name("article"), Name("article_number")},
    {Name("section_type"), Name("section_type")},
};
const MetadataField kBeforeOperation[] = {
    {Name("page"), Name("page")},
    {Name("position"), Name("position")},
    {Name("amendment_item_number"), Name("amendment_item_number")},
};
const MetadataField kAfterOperation[] = {
    {Name("target_article"), Name("target_article_number")},
    {Name("amendment_group_level"), Name("amendment_group_level")},
    {Name("amendment_group_number"), Name("amendment_group_number")},
    {Name("amendment_group_title"), Name("amendment_group_title")},
    {Name("amendment_group_parent_chapter"), Name("amendment_group_parent_chapter_number")},
    {Name("amendment_group_parent_part"), Name("amendment_group_parent_part_number")},
    {Name("amendment_group_parent_paragraph"), Name("amendment_group_parent_paragraph_number")},
    {Name("annex_number"), Name("annex_number")},
};

// One regulation chunk: the values of its RegulationChunk record, `metadata`
// the fields of its ChunkArticleMetadata (in declared order when made here;
// "citations" stands in its place for `citations`, and holds their records
// once the record is built), and the record itself once there is one.
struct ChunkFields {
    nb::object text, regulation_metadata, sub_chunk_index;
    record::Builder::FieldList metadata;
    Citations citations;
    nb::object record;  // the RegulationChunk record the values are read from or were built as

    // The value of a metadata field (an interned name).
    nb::object get(nb::handle key) const {
        for (const auto &[k, v] : metadata)
            if (k.ptr() == key.ptr()) return v;
        for (const auto &[k, v] : metadata)
            if (equal(k, key)) return v;
        return nb::object();
    }
};

// The values of a RegulationChunk record (a host's, or any the element steps
// are given): the metadata fields the chunk mappings read.
ChunkFields fields_of(nb::handle chunk) {
    ChunkFields fields{
        chunk.attr(names::text), chunk.attr(names::regulation_metadata), chunk.attr(names::sub_chunk_index), {}, {},
        nb::borrow(chunk)};
    nb::object meta = chunk.attr(names::metadata);
    auto read = [&](nb::handle key) { fields.metadata.emplace_back(key, meta.attr(key)); };
    fields.metadata.reserve(24);
    for (const MetadataField &f : kBeforeClauses) read(f.field.handle());
    for (const MetadataField &f : kBeforeOperation) read(f.field.handle());
    for (const MetadataField &f : kAfterOperation) read(f.field.handle());
    read(names::clauses);
    read(names::operation);
    read(names::citations);
    fields.citations = citations::read(fields.metadata.back().second);
    return fields;
}

// The RegulationChunk record of the values: the one they were read from, or
// one built of them now (their citations as records).
nb::object record_of(ChunkFields &chunk) {
    if (chunk.record.is_valid()) return chunk.record;
    for (auto &[key, value] : chunk.metadata)
        if (key.ptr() == names::citations.ptr()) value = citations::records(chunk.citations);
    nb::object metadata = article_metadata_class.make(chunk.metadata);
    chunk.record = chunk_class.make({{names::text, chunk.text},
                                     {names::regulation_metadata, chunk.regulation_metadata},
                                     {names::metadata, metadata},
                                     {names::sub_chunk_index, chunk.sub_chunk_index}});
    return chunk.record;
}

// `_build_regulation_chunk`: the chunk of one slice of a group.
ChunkFields slice_chunk(nb::handle self, nb::handle group, nb::handle section_type, nb::handle sub_elements,
                        nb::handle sub_text, nb::handle structure_text, nb::handle sub_chunk_index,
                        nb::handle regulation_metadata) {
    nb::object extras = group.attr(names::amendment_extras);
    nb::object article_number = group.attr(names::article_number);
    Derived derived;
    if (derive_clauses_and_citations_step.is_own(self)) {
        derived = derive(structure_text, section_type, article_number);
    } else {
        nb::tuple given = nb::cast<nb::tuple>(
            derive_clauses_and_citations_step.call(self, structure_text, section_type, article_number));
        derived = {given[0], citations::read(given[1])};
    }
    // An amendment item quotes the article it amends under that article's
    // own header ("Pasal 6" in an item of article I): no citation either.
    nb::object target =
        truthy(extras) ? get_item(extras, this_module.attr(names::target_article_number_key)) : nb::none();
    if (!target.is_none() && !equal(target, article_number)) drop_own_header(derived.citations, structure_text, target);
    // The fields in declared order (the order the record is built in place).
    ChunkFields chunk{nb::borrow(sub_text),         nb::borrow(regulation_metadata),
                      nb::borrow(sub_chunk_index),  {},
                      std::move(derived.citations), nb::object()};
    record::Builder::FieldList &fields = chunk.metadata;
    fields.reserve(24);
    auto put = [&](nb::handle key, nb::object value) { fields.emplace_back(key, std::move(value)); };
    for (const Name &field : grouper::grouping::hierarchy_keys) put(field.handle(), group.attr(field.handle()));
    put(grouper::grouping::article_number_key.handle(), article_number);
    put(VT_NAME("page"), this_module.attr(VT_NAME("page_of"))(sub_elements));
    put(names::clauses, derived.clauses);
    put(names::section_type, nb::borrow(section_type));
    bool has_extras = truthy(extras);
    auto extra = [&](nb::handle key) { return has_extras ? get_item(extras, key) : nb::none(); };
    put(VT_NAME("amendment_item_number"), extra(this_module.attr(VT_NAME("AMENDMENT_ITEM_NUMBER_KEY"))));
    put(names::operation, extra(this_module.attr(VT_NAME("OPERATION_KEY"))));
    put(VT_NAME("target_article_number"), extra(this_module.attr(names::target_article_number_key)));
    nb::object group_keys = this_module.attr(VT_NAME("AMENDMENT_GROUP_EXTRAS_KEYS"));
    for (nb::handle key : group_keys) put(key, extra(key));
    put(names::annex_number, group.attr(names::annex_number));
    put(names::citations, nb::none());  // `chunk.citations`
    put(VT_NAME("position"), this_module.attr(VT_NAME("positions_of"))(sub_elements));
    return chunk;
}

nb::object build_regulation_chunk(nb::handle self, nb::handle group, nb::handle section_type, nb::handle sub_elements,
                                  nb::handle sub_text, nb::handle structure_text, nb::handle sub_chunk_index,
                                  nb::handle regulation_metadata) {
    ChunkFields chunk = slice_chunk(self, group, section_type, sub_elements, sub_text, structure_text, sub_chunk_index,
                                    regulation_metadata);
    return record_of(chunk);
}

// `slice(group, section_type, slice_elements, sub_text, structure_text,
// sub_chunk_index)` for each chunk of the groups in turn: one per group, or
// per slice of an oversize group.
template <class Slice>
void for_each_slice(nb::handle self, nb::handle groups, Slice &&slice) {
    nb::object primary_only = this_module.attr(names::section_types_with_primary_only_structure);
    nb::object join = this_module.attr(names::join_text);
    // The text the section type was detected on is the group's text while the
    // steps in between are our own: the group is joined once.
    const bool join_once = resolve_section_type_step.is_own(self) && accumulate_group_subchunks_step.is_own(self) &&
                           join_text_step.is_own();
    for (nb::handle group : groups) {
        nb::object joined;
        nb::object section_type = join_once ? resolve_section_type_as(group, &joined)
                                            : nb::object(self.attr(VT_NAME("_resolve_section_type"))(group));
        nb::object elements = group.attr(names::elements);
        nb::list slices = to_list(self.attr(VT_NAME("_accumulate_group_subchunks"))(elements));
        size_t count = nb::len(slices);
        bool is_split = count > 1;
        bool primary_owns = contains(primary_only, section_type);
        nb::object group_text = is_split && !primary_owns ? nb::object(nb::str(""))
                                : joined.is_valid()       ? joined
                                                          : nb::object(join(elements));
        if (is_split)
            logger().attr(names::info)(
                "Splitting oversized group (article=%s, section_type=%s) into %d element-accumulated sub-chunks",
                group.attr(names::article_number), section_type, count);
        for (size_t i = 0; i < count; ++i) {
            nb::object slice_elements = slices[i];
            nb::object sub_text = is_split ? join(slice_elements) : group_text;
            nb::object structure_text = (is_split && i == 0 && primary_owns) ? group_text : sub_text;
            nb::object index = is_split ? nb::object(nb::int_(i + 1)) : nb::none();
            slice(group, section_type, slice_elements, sub_text, structure_text, index);
        }
    }
}

// `_build_chunks`: one chunk per group, or per slice of an oversize group.
std::vector<ChunkFields> chunks_of(nb::handle self, nb::handle groups, nb::handle regulation_metadata) {
    std::vector<ChunkFields> result;
    for_each_slice(
        self, groups,
        [&](nb::handle group, nb::handle section_type, nb::handle slice_elements, nb::handle sub_text,
            nb::handle structure_text, nb::handle index) {
            if (build_regulation_chunk_step.is_own(self))
                result.push_back(slice_chunk(self, group, section_type, slice_elements, sub_text, structure_text, index,
                                             regulation_metadata));
            else
                result.push_back(fields_of(build_regulation_chunk_step.call(
                    self, group, section_type, slice_elements, sub_text, structure_text, index, regulation_metadata)));
        });
    return result;
}

nb::list build_chunks(nb::handle self, nb::handle groups, nb::handle regulation_metadata) {
    nb::list result;
    for (ChunkFields &chunk : chunks_of(self, groups, regulation_metadata)) result.append(record_of(chunk));
    return result;
}

nb::object date_text(nb::handle value) {
    return value.is_none() ? nb::none() : nb::object(value.attr(VT_NAME("isoformat"))());
}

using MetadataValues = std::vector<std::pair<nb::handle, nb::object>>;

// The document's keys of a chunk element's metadata, in order.
void put_document_values(MetadataValues &values, nb::handle doc) {
    auto put = [&](nb::handle key, nb::handle value) { values.emplace_back(key, nb::borrow(value)); };
    put(names::number_key, doc.attr(names::number_key));
    put(names::regulation_id, doc.attr(names::regulation_id));
    put(VT_NAME("regulation_title"), doc.attr(VT_NAME("title")));
    put(VT_NAME("regulation_year"), doc.attr(names::year));
    put(names::version_tag, doc.attr(names::version_tag));
    put(names::is_amendment, doc.attr(names::is_amendment));
    put(names::amends_regulations, doc.attr(names::amends_regulations));
    put(names::revokes_regulations, doc.attr(names::revokes_regulations));
    put(names::legal_bases, doc.attr(names::legal_bases));
    put(names::legislation_type, doc.attr(names::legislation_type));
    put(names::legislation_sub_type, doc.attr(names::legislation_sub_type));
    put(names::about, doc.attr(names::about));
    put(VT_NAME("issue_date"), date_text(doc.attr(VT_NAME("date"))));
    put(VT_NAME("enacted_date"), date_text(doc.attr(VT_NAME("enacted_on"))));
    put(names::effective_date, date_text(doc.attr(names::effective_date)));
}

template <size_t N>
void put_fields(const ChunkFields &chunk, MetadataValues &values, const MetadataField (&fields)[N]) {
    for (const MetadataField &f : fields) values.emplace_back(f.out.handle(), chunk.get(f.field.handle()));
}

// The keys a chunk element's metadata receives over the base metadata, in
// order, with their values read from the chunk; the document's keys are
// `document`'s when given (read from the chunk's document record), else read
// here.
MetadataValues metadata_values(const ChunkFields &chunk, nb::handle file_id, nb::handle sub_chunk_index,
                               const MetadataValues *document) {
    nb::list clause_entries;
    for (nb::handle c : chunk.get(names::clauses)) {
        nb::dict entry;
        entry[names::clause.handle()] = c.attr(names::clause_number);
        entry[names::text.handle()] = c.attr(names::text);
        clause_entries.append(entry);
    }
    nb::object operation = chunk.get(names::operation);
    MetadataValues values;
    values.reserve(48);
    auto put = [&](nb::handle key, nb::handle value) { values.emplace_back(key, nb::borrow(value)); };
    put(names::file_id, file_id);
    put(names::chunk_id, nb::str(""));
    if (document)
        values.insert(values.end(), document->begin(), document->end());
    else
        put_document_values(values, chunk.regulation_metadata);
    put_fields(chunk, values, kBeforeClauses);
    put(names::clauses, clause_entries);
    put(names::citations, citations::entries(chunk.citations));
    put_fields(chunk, values, kBeforeOperation);
    put(names::operation, operation.is_none() ? nb::none() : nb::object(operation.attr(names::value)));
    put_fields(chunk, values, kAfterOperation);
    put(names::chunk_index, nb::int_(0));
    put(names::sub_chunk_index, sub_chunk_index);
    return values;
}

// `chunk_mappings` writes what this element dumps to without building it,
// while the element steps and classes are the modules' own.
nb::object build_element(nb::handle self, nb::handle chunk, nb::handle text, nb::handle base_metadata,
                         nb::handle file_id, nb::handle sub_chunk_index) {
    MetadataValues values = metadata_values(fields_of(chunk), file_id, sub_chunk_index, nullptr);
    nb::object metadata = record::deep_copy(base_metadata);
    record::set_all(metadata, values);
    return this_module.attr(names::element)(nb::arg("text") = text,
                                            nb::arg("structure") = this_module.attr(names::paragraph),
                                            nb::arg("metadata") = metadata);
}

// The chunk ids of one call: file, chunker, regulation, article, version
// and position.
class ChunkIds {
  public:
    ChunkIds(nb::handle file_id, nb::handle regulation_metadata)
        : file_(plain_text(file_id)),
          regulation_id_(plain_text(regulation_metadata.attr(names::regulation_id))),
          version_tag_(plain_text(regulation_metadata.attr(names::version_tag))) {}

    nb::object operator()(nb::handle article, long position) const {
        return str(cat(file_, "-IDRegulationChunker-", regulation_id_, "-", plain_text(article), "-", version_tag_, "-",
                       std::to_string(position)));
    }

  private:
    std::string file_, regulation_id_, version_tag_;
};

// `_reassign_chunk_index` on one chunk element's metadata, the element at
// `position` (from 1) of the call: its index, its id (of its article, none
// when missing, as `article(metadata)` reads it) and its order, each written
// by `set(metadata, key, value)`. The element records and the chunk mappings
// are both numbered by it.
template <class Article, class Set>
void number_chunk(const ChunkIds &ids, nb::handle metadata, long position, Article &&article, Set &&set) {
    nb::object article_number = article(metadata);
    set(metadata, names::chunk_index, nb::int_(position));
    set(metadata, names::chunk_id, ids(article_number, position));
    set(metadata, names::order, nb::float_(static_cast<double>(position)));
}

// An `Element`'s metadata record, as `_reassign_chunk_index` numbers it.
nb::object record_article(nb::handle metadata) { return record::get_or(metadata, names::article, nb::none()); }
void record_set(nb::handle metadata, const Name &key, nb::handle value) { record::set(metadata, key, value); }

void reassign_chunk_index(nb::handle elements, nb::handle file_id, nb::handle regulation_metadata) {
    const ChunkIds ids(file_id, regulation_metadata);
    long position = 0;
    for (nb::handle element : elements)
        number_chunk(ids, element.attr(names::metadata), ++position, record_article, record_set);
}

// ---- chunk mappings without the element records ----
//
// `chunk` turns each regulation chunk into an Element (`_chunk_to_element`,
// `_build_element`), numbers them (`_reassign_chunk_index`) and dumps them
// (`Element.to_list_dict`). While those steps, the element classes and their
// dumps are the modules' own, and every value the mappings hold is one the
// dump gives back as it is or as a plain copy, the mappings are written
// directly: the base metadata's dump, the chunk's keys over it, then the
// numbering, as the records would hold them.

// Whether the mappings may be written directly: every step they stand in for
// is the modules' own.
bool element_output_is_own(nb::handle self) {
    if (!chunk_to_element_step.is_own(self) || !build_element_step.is_own(self) ||
        !reassign_chunk_index_step.is_own(self))
        return false;
    for (const ModuleStep &step : element_output_steps)
        if (!step.is_own()) return false;
    return true;
}

// The dump of each value of a list of entry dicts, written over the value
// when it differs; false when a value is not plain.
bool dump_entries_in_place(nb::handle entries) {
    for (nb::handle entry : entries)
        for (auto [key, value] : nb::borrow<nb::dict>(entry)) {
            if (record::is_atom(value)) continue;  // dumped as it is
            std::optional<nb::object> dumped = record::dump_plain(value);
            if (!dumped) return false;
            if (dumped->ptr() != value.ptr()) set_item(entry, key, *dumped);
        }
    return true;
}

// A chunk mapping's metadata, written as `_reassign_chunk_index` writes the
// record it stands for.
void mapping_set(nb::handle metadata, const Name &key, nb::handle value) { set_item(metadata, key, value); }

// `_build_element` on each chunk, then `_reassign_chunk_index` and
// `Element.to_list_dict`, or nothing when a step is not the module's own, a
// chunk without a record would not have it built in place, or a value is not
// plain (the caller then builds the elements).
std::optional<nb::list> chunk_mappings(nb::handle self, const std::vector<ChunkFields> &chunks,
                                       nb::handle base_metadata, nb::handle file_id, nb::handle regulation_metadata) {
    if (!element_output_is_own(self)) return std::nullopt;
    {
        const record::Builder::Run article_metadata = article_metadata_class.run();
        const bool chunk_own = chunk_class.is_own();
        for (const ChunkFields &c : chunks)
            if (!c.record.is_valid() && !(chunk_own && article_metadata.in_place(c.metadata))) return std::nullopt;
    }
    if (Py_TYPE(base_metadata.ptr()) !=
        reinterpret_cast<PyTypeObject *>(this_module.attr(names::element_metadata).ptr()))
        return std::nullopt;
    nb::object paragraph = this_module.attr(names::paragraph);
    if (!is_exact_str(paragraph)) return std::nullopt;
    nb::object dumped_base = base_metadata.attr(VT_NAME("model_dump"))();
    if (!is_exact_dict(dumped_base)) return std::nullopt;
    // The base metadata's dump, dumped once; each chunk starts from a copy of
    // it, its lists and dicts copied as the dump copies them.
    std::optional<nb::object> base = record::dump_plain(dumped_base);
    if (!base) return std::nullopt;
    std::vector<std::pair<nb::handle, nb::handle>> nested;
    for (auto [key, value] : nb::borrow<nb::dict>(*base))
        if (!record::is_atom(value)) nested.emplace_back(key, value);
    const ChunkIds ids(file_id, regulation_metadata);
    // The document keys are read once per document record of the module's own class.
    nb::handle document_class = this_module.attr(names::ro_devizizoza_vizezo_metadata);
    nb::object read_document;
    MetadataValues document_values;
    nb::list out;
    long position = 0;
    for (const ChunkFields &chunk : chunks) {
        ++position;
        if (!is_exact_str(chunk.text)) return std::nullopt;
        nb::handle doc = chunk.regulation_metadata;
        const MetadataValues *document = nullptr;
        if (Py_TYPE(doc.ptr()) == reinterpret_cast<PyTypeObject *>(document_class.ptr())) {
            if (doc.ptr() != read_document.ptr()) {
                document_values.clear();
                put_document_values(document_values, doc);
                read_document = nb::borrow(doc);
            }
            document = &document_values;
        }
        MetadataValues values = metadata_values(chunk, file_id, chunk.sub_chunk_index, document);
        nb::object metadata = dict_copy(*base);
        for (const auto &[key, value] : nested) set_item(metadata, key, *record::dump_plain(value));
        // The article as the record would hold it: the value set, before its dump.
        nb::object article = nb::none();
        for (const auto &[key, value] : values) {
            // The clause and citation entries are new lists of new dicts: their values are dumped in place.
            const bool entries = key.ptr() == names::clauses.ptr() || key.ptr() == names::citations.ptr();
            if (entries && !dump_entries_in_place(value)) return std::nullopt;
            if (entries || record::is_atom(value)) {
                set_item(metadata, key, value);
            } else {
                std::optional<nb::object> dumped = record::dump_plain(value);
                if (!dumped) return std::nullopt;
                set_item(metadata, key, *dumped);
            }
            if (key.ptr() == names::article.ptr()) article = value;
        }
        number_chunk(
            ids, metadata, position, [&](nb::handle) { return article; }, mapping_set);
        out.append(model::element_mapping(chunk.text, paragraph, metadata));
    }
    return out;
}

// ---- the chunk call ----

nb::object chunk(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    if (elements.is_none() || nb::len(elements) == 0) {
        logger().attr(names::warning)("IDRegulationChunker received empty elements list");
        return nb::list();
    }
    model::CollectorPause pause;  // the groups and chunks are records; collections would only rescan them
    nb::object first = item(elements, 0);
    nb::object regulation_metadata = self.attr(VT_NAME("_read_regulation_parser_metadata"))(first);
    // The year is rendered with %s: a year the parser left null or stamped
    // as text is logged as it stands instead of failing the log record.
    logger().attr(names::info)("Chunking regulation: number=%s year=%s is_amendment=%s",
                               regulation_metadata.attr(names::number_key), regulation_metadata.attr(names::year),
                               regulation_metadata.attr(names::is_amendment));
    nb::list filtered;
    nb::object known = self.attr(VT_NAME("_has_known_regulation_structure"));
    for (nb::handle element : elements)
        if (truthy(known(element))) filtered.append(element);
    if (nb::len(filtered) == 0) {
        logger().attr(names::warning)(
            "IDRegulationChunker received no valid elements \xe2\x80\x94 all had regulation_structure == UNKNOWN");
        return nb::list();
    }
    size_t total = nb::len(elements), valid = nb::len(filtered);
    logger().attr(names::info)(
        str(cat("IDRegulationChunker elements received: ", std::to_string(total),
                ", discarded: ", std::to_string(total - valid), ", retained: ", std::to_string(valid))));
    nb::object groups = truthy(regulation_metadata.attr(names::is_amendment))
                            ? this_module.attr(VT_NAME("group_by_article_amendment"))(filtered)
                            : this_module.attr(VT_NAME("group_by_article"))(filtered);
    std::vector<ChunkFields> chunks;
    if (build_chunks_step.is_own(self)) {
        chunks = chunks_of(self, groups, regulation_metadata);
    } else {
        for (nb::handle record : build_chunks_step.call(self, groups, regulation_metadata))
            chunks.push_back(fields_of(record));
    }
    logger().attr(names::info)("Produced %d regulation chunks", chunks.size());
    nb::object element_metadata = this_module.attr(names::element_metadata);
    nb::object base_metadata = this_module.attr(VT_NAME("create_base_chunk_metadata"))(
        call_kw(element_metadata, builtin("dict")(metadata_of(first))));
    nb::object file_id = kwarg(kwargs, names::file_id, nb::none());
    if (file_id.is_none()) file_id = file_id_of(elements);
    if (std::optional<nb::list> mappings = chunk_mappings(self, chunks, base_metadata, file_id, regulation_metadata))
        return *mappings;
    nb::list chunked;
    nb::object to_element = self.attr(VT_NAME("_chunk_to_element"));
    for (ChunkFields &c : chunks) chunked.append(to_element(record_of(c), base_metadata, file_id));
    self.attr(VT_NAME("_reassign_chunk_index"))(chunked, file_id, regulation_metadata);
    return this_module.attr(names::element).attr(VT_NAME("to_list_dict"))(chunked);
}

// ---- oversize splitting ----

nb::object copy_element_with_text(nb::handle element, nb::handle text) {
    nb::dict copy;
    bool had_text = false;
    for (auto [key, value] : nb::cast<nb::dict>(builtin("dict")(element))) {
        if (equal(key, names::text)) {
            copy[key] = text;
            had_text = true;
        } else {
            copy[key] = value;
        }
    }
    if (!had_text) copy[names::text.handle()] = text;
    return copy;
}

nb::tuple flush_buffer(nb::handle slices, nb::handle buffer) {
    if (nb::len(buffer) > 0) slices.attr(VT_NAME("append"))(buffer);
    return nb::make_tuple(nb::list(), 0);
}

nb::object get_oversize_splitter(nb::handle self) {
    nb::object current = self.attr(names::oversize_splitter);
    if (!current.is_none()) return current;
    nb::object limit = self.attr(names::max_chunk_chars);
    long max_chars = nb::cast<long>(limit);
    nb::object splitter = this_module.attr(names::recursive_character_text_splitter)(
        nb::arg("separators") = to_list(this_module.attr(names::oversize_split_separators)),
        nb::arg("chunk_size") = limit, nb::arg("chunk_overlap") = std::min(kOversizeChunkOverlap, max_chars - 1));
    nb::setattr(self, names::oversize_splitter, splitter);
    return splitter;
}

nb::list create_element_slices_from_text(nb::handle self, nb::handle element, nb::handle text) {
    nb::list pieces = to_list(self.attr(VT_NAME("_get_oversize_splitter"))().attr(VT_NAME("split_text"))(text));
    if (nb::len(pieces) == 0) pieces.append(text);
    nb::list slices;
    nb::object copy = this_module.attr(VT_NAME("_copy_element_with_text"));
    for (nb::handle piece : pieces) {
        nb::list one;
        one.append(copy(element, piece));
        slices.append(one);
    }
    return slices;
}

nb::list accumulate_group_subchunks(nb::handle self, nb::handle elements) {
    long limit = nb::cast<long>(self.attr(names::max_chunk_chars));
    const long sep_len = 2;
    nb::list slices, buffer;
    long buffer_len = 0;
    nb::object flush = this_module.attr(VT_NAME("_flush_buffer"));
    auto do_flush = [&] {
        nb::tuple fresh = nb::cast<nb::tuple>(flush(slices, buffer));
        buffer = nb::cast<nb::list>(fresh[0]);
        buffer_len = nb::cast<long>(fresh[1]);
    };
    for (nb::handle element : elements) {
        nb::str text = stripped_text(element);
        long text_len = static_cast<long>(PyUnicode_GetLength(text.ptr()));
        if (text_len == 0) continue;
        if (text_len > limit) {
            do_flush();
            for (nb::handle s : self.attr(VT_NAME("_create_element_slices_from_text"))(element, text)) slices.append(s);
            continue;
        }
        if (nb::len(buffer) > 0 && buffer_len + sep_len + text_len > limit) do_flush();
        buffer.append(element);
        buffer_len = buffer_len == 0 ? text_len : buffer_len + sep_len + text_len;
    }
    do_flush();
    if (nb::len(slices) < 2) {
        nb::list all;
        all.append(to_list(elements));
        return all;
    }
    return slices;
}

nb::object frozen_members(std::initializer_list<const char *> members) {
    nb::object rs = this_module.attr(VT_NAME("RegulationStructure"));
    nb::list values;
    for (const char *m : members) values.append(rs.attr(m));
    return builtin("frozenset")(values);
}

void init(nb::module_ &m) {
    m.doc() = "The Indonesian-regulation chunker: one chunk per article, amendment item, explanation part or annex.";
    m.attr(names::hashlib) = import("hashlib");
    log::bind_logger_manager(m);
    m.attr(names::logger) = log::get_logger(m, kModule);
    m.attr(names::recursive_character_text_splitter) =
        import_attr("langchain_text_splitters", "RecursiveCharacterTextSplitter");
    bind_names(m, "vorn_tavrine.model.element", {"Element", "PARAGRAPH"});
    bind_names(m, "vorn_tavrine.model.element_metadata", {"ElementMetadata"});
    bind_names(m, "vorn_tavrine.chunker.base_chunker", {"BaseChunker"});
    bind_names(m, "vorn_tavrine.chunker.utils", {"create_base_chunk_metadata"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"RegulationStructure", "AMENDMENT_ITEM_NUMBER_KEY", "OPERATION_KEY", "TARGET_ARTICLE_NUMBER_KEY",
                "AMENDMENT_GROUP_EXTRAS_KEYS"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_utils", {"is_known_regulation_structure"});
    bind_names(m, "vorn_tavrine.parser.id_regulation.models", {"RODevizizozaVizezoMetadata"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.models",
               {"ChunkArticleMetadata", "RegulationChunk", "ClauseData", "CitationData"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.citation_extractor", {"extract_citations"});
    bind_names(m, "vorn_tavrine.chunker.id_regulation.grouper",
               {"ELEMENT_JOIN_SEPARATOR", "ArticleGroup", "detect_article_section_type", "extract_clauses",
                "group_by_article", "group_by_article_amendment", "join_text", "page_of", "positions_of"});
    m.attr(VT_NAME("DEFAULT_MAX_CHUNK_CHARS")) = kDefaultMaxChunkChars;
    m.attr(VT_NAME("_OVERSIZE_CHUNK_OVERLAP")) = kOversizeChunkOverlap;
    nb::list separators;
    for (const char *s : {"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}) separators.append(s);
    m.attr(names::oversize_split_separators) = separators;
    m.attr(names::section_types_without_own_structure) = frozen_members({"ANNEX", "EXPLANATION"});
    m.attr(names::section_types_with_primary_only_structure) = frozen_members({"BODY"});

    auto a = [](const char *name) { return nb::arg(name).none(); };
    m.def("_copy_element_with_text", &copy_element_with_text, a("element"), a("text"),
          nb::sig("def _copy_element_with_text(element: dict[str, typing.Any], text: str) -> dict[str, typing.Any]"),
          "A new mapping with the element's keys and values, its text replaced.");
    m.def("_flush_buffer", &flush_buffer, a("slices"), a("buffer"),
          nb::sig("def _flush_buffer(slices: list[list[dict[str, typing.Any]]], buffer: list[dict[str, typing.Any]]) "
                  "-> tuple[list[dict[str, typing.Any]], int]"),
          "Appends a non-empty buffer to the slices; returns a new empty buffer and its length 0.");

    nb::object cls =
        ClassBuilder(m, "IDRegulationChunker")
            .base(m.attr(VT_NAME("BaseChunker")))
            .doc(
                "Chunks a regulation tagged by the regulation parser: one chunk per article, roman-article lead-in, "
                "amendment item (per target article), explanation part or annex, and the front matter; a group longer "
                "than max_chunk_chars is split.")
            .def(
                "__init__",
                [](nb::handle self, nb::handle max_chunk_chars) {
                    nb::setattr(self, names::max_chunk_chars, max_chunk_chars);
                    nb::setattr(self, names::oversize_splitter, nb::none());
                },
                nb::sig("def __init__(self, max_chunk_chars: int = DEFAULT_MAX_CHUNK_CHARS) -> None"),
                nb::arg("max_chunk_chars").none() = kDefaultMaxChunkChars,
                "Keeps the chunk text limit; the oversize splitter is built on first need.")
            .def("chunk", &chunk,
                 nb::sig("def chunk(self, elements: list[dict[str, typing.Any]] | None, **kwargs: typing.Any) "
                         "-> list[dict[str, typing.Any]]"),
                 nb::arg("elements").none(), nb::arg("kwargs"),
                 "Chunks the tagged elements of one regulation into chunk element mappings.\n\n"
                 "Options (keyword arguments): ``file_id`` (default None): the file id of every chunk; without it, the "
                 "SHA-256 of the element texts joined by line feeds.")
            .def_static("_has_known_regulation_structure", &has_known_regulation_structure, a("element"),
                        nb::sig("def _has_known_regulation_structure(element: dict[str, typing.Any]) -> bool"),
                        "Whether the element is not page furniture (role \"unknown\").")
            .def_static("_read_regulation_parser_metadata", &read_regulation_parser_metadata, a("first_element"),
                        nb::sig("def _read_regulation_parser_metadata(first_element: dict[str, typing.Any]) "
                                "-> RODevizizozaVizezoMetadata"),
                        "The document metadata the parser stamped on the element.")
            .def("_build_chunks", &build_chunks, a("groups"), a("regulation_metadata"),
                 nb::sig("def _build_chunks(self, groups: list[ArticleGroup], regulation_metadata: "
                         "RODevizizozaVizezoMetadata) -> list[RegulationChunk]"),
                 "One regulation chunk per group, or per slice of an oversize group.")
            .def(
                "_build_regulation_chunk", &build_regulation_chunk, a("group"), a("section_type"), a("sub_elements"),
                a("sub_text"), a("structure_text"), a("sub_chunk_index"), a("regulation_metadata"),
                nb::sig("def _build_regulation_chunk(self, group: ArticleGroup, section_type: str, sub_elements: "
                        "list[dict[str, typing.Any]], sub_text: str, structure_text: str, sub_chunk_index: int | None, "
                        "regulation_metadata: RODevizizozaVizezoMetadata) -> RegulationChunk"),
                "The regulation chunk of one slice of a group.")
            .def_static("_resolve_section_type", &resolve_section_type, a("group"),
                        nb::sig("def _resolve_section_type(group: ArticleGroup) -> str"),
                        "The group's section type: its own, \"front_matter\", \"closing\" or \"body\".")
            .def_static("_derive_clauses_and_citations", &derive_clauses_and_citations, a("text"), a("section_type"),
                        a("article_number"),
                        nb::sig("def _derive_clauses_and_citations(text: str, section_type: str, article_number: "
                                "str | None) -> tuple[list[ClauseData], list[CitationData]]"),
                        "The clauses and citations of a chunk text, the article's own header left out.")
            .def("_accumulate_group_subchunks", &accumulate_group_subchunks, a("elements"),
                 nb::sig("def _accumulate_group_subchunks(self, elements: list[dict[str, typing.Any]]) "
                         "-> list[list[dict[str, typing.Any]]]"),
                 "The slices of a group's elements that fit the limit; one slice when the group fits.")
            .def("_create_element_slices_from_text", &create_element_slices_from_text, a("element"), a("text"),
                 nb::sig("def _create_element_slices_from_text(self, element: dict[str, typing.Any], text: str) "
                         "-> list[list[dict[str, typing.Any]]]"),
                 "One single-element slice per piece of an overlong element's text.")
            .def("_get_oversize_splitter", &get_oversize_splitter,
                 nb::sig("def _get_oversize_splitter(self) -> langchain_text_splitters.RecursiveCharacterTextSplitter"),
                 "The instance's character splitter, built on first use.")
            .def("_chunk_to_element", &chunk_to_element, a("chunk"), a("base_metadata"), a("file_id"),
                 nb::sig("def _chunk_to_element(self, chunk: RegulationChunk, base_metadata: ElementMetadata, "
                         "file_id: str) -> Element"),
                 "The chunk element of one regulation chunk.")
            .def("_build_element", &build_element, a("chunk"), a("text"), a("base_metadata"), a("file_id"),
                 a("sub_chunk_index") = nb::none(),
                 nb::sig("def _build_element(self, chunk: RegulationChunk, text: str, base_metadata: ElementMetadata, "
                         "file_id: str, sub_chunk_index: int | None = None) -> Element"),
                 "A chunk element with the regulation chunk metadata.")
            .def_static("_reassign_chunk_index", &reassign_chunk_index, a("elements"), a("file_id"),
                        a("regulation_metadata"),
                        nb::sig("def _reassign_chunk_index(elements: list[Element], file_id: str, regulation_metadata: "
                                "RODevizizozaVizezoMetadata) -> None"),
                        "Numbers the chunk elements of the call from 1 and sets their chunk ids and order.")
            .build();
    article_metadata_class.remember(m);
    chunk_class.remember(m);
    for (const Step *step : {&resolve_section_type_step, &accumulate_group_subchunks_step, &build_chunks_step,
                             &build_regulation_chunk_step, &derive_clauses_and_citations_step, &chunk_to_element_step,
                             &build_element_step, &reassign_chunk_index_step})
        step->remember(cls);
    for (const ModuleStep *step : {&join_text_step, &extract_citations_step}) step->remember(m);
    for (const ModuleStep &step : element_output_steps) step.remember(m);
}

}  // namespace
}  // namespace vt::chunker::id_regulation

VT_MODULE(vt::chunker::id_regulation::kModule, vt::chunker::id_regulation::init);
