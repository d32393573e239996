// `IDRegulationGraphDataGenerator`: writes into the metadata of every chunk of
// one Indonesian regulation the graph nodes and edges that the chunk
// contributes, from what the regulation chunker (and, when it ran, the
// compliance generator) left there. A node or structural edge produced by
// several chunks of one call stays only in the first; every chunk keeps its
// own Chunk node and its MENTIONS manifest of every content node it built.
// Every step is called through `self`, so a host's version is used.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"

namespace vt::data_generator::regulation {
namespace {

// Turns the chunks of one regulation into graph records: plain dictionaries for nodes and edges.
// The entry point walks the chunks in input order with two shared sets of seen ids and edge keys,
// so the order decides which chunk keeps a shared record. By section type, a chunk goes to the
// body or the explanation handler, which returns an article version id, nodes and edges. That id
// then anchors the chunk's concepts and obligations. Ids are composed from regulation, article and
// version tag, so one chunk can point at a node that another chunk builds, without a lookup.
constexpr const char *kModule = "vorn_tavrine.data_generator.regulation.id_regulation_graph_data_generator";
// The enumerations, hashlib and two helper functions are read through this handle while methods
// run. A name read this way must be among those that init binds on the module.
const ModuleHandle this_module{kModule};

namespace names {
// Keys of the metadata, the records and their properties, each spelt once, so a mistyped key fails
// to compile instead of silently creating a new one. The level table below stores the addresses of
// four of them.
const Name metadata{"metadata"}, text{"text"}, nodes{"nodes"}, edges{"edges"}, id{"id"}, type{"type"},
    properties{"properties"}, source{"source"}, target{"target"}, source_type{"source_type"},
    target_type{"target_type"}, regulation_id{"regulation_id"}, revokes_regulations{"revokes_regulations"},
    legal_bases{"legal_bases"}, chunk_index{"chunk_index"}, sub_chunk_index{"sub_chunk_index"},
    section_type{"section_type"}, chunk_id{"chunk_id"}, file_id{"file_id"}, operation{"operation"}, article{"article"},
    target_article{"target_article"}, amendment_group_level{"amendment_group_level"},
    amendment_group_number{"amendment_group_number"}, amendment_group_parent_chapter{"amendment_group_parent_chapter"},
    amendment_group_parent_part{"amendment_group_parent_part"},
    amendment_group_parent_paragraph{"amendment_group_parent_paragraph"}, version_tag{"version_tag"},
    clauses{"clauses"}, citations{"citations"}, clause{"clause"}, raw{"raw"}, source_clause{"source_clause"},
    chapter{"chapter"}, part{"part"}, paragraph{"paragraph"}, subparagraph{"subparagraph"},
    effective_date{"effective_date"}, extractions{"extractions"}, concepts{"concepts"}, obligations{"obligations"},
    name{"name"}, description{"description"}, source_text{"source_text"}, logger{"logger"}, number{"number"},
    legislation_type{"legislation_type"}, legislation_sub_type{"legislation_sub_type"}, about{"about"},
    regulation_title{"regulation_title"}, year{"year"}, regulation_year{"regulation_year"}, date{"date"},
    issue_date{"issue_date"}, is_amendment{"is_amendment"}, status{"status"}, regulation_number{"regulation_number"},
    article_number{"article_number"}, article_id{"article_id"}, version_index{"version_index"},
    version_type{"version_type"}, valid_from{"valid_from"}, clause_number{"clause_number"},
    citation_type{"citation_type"};
}  // namespace names

// ------------------------------------------------------------ vocabulary --

nb::object member(const char *enumeration, const char *name) { return this_module.attr(enumeration).attr(name); }
// Takes the name of the enumeration member, such as ARTICLE_VERSION, not the text the label stands
// for in the graph.
nb::object label(const char *name) { return member("NodeLabel", name); }
nb::object relation(const char *name) { return member("RelationType", name); }

nb::object method(nb::handle self, const char *name) { return self.attr(name); }

// "{prefix}:{a}:{b}...": every segment in its text form, unescaped.
nb::str join_id(const char *prefix, std::initializer_list<nb::handle> segments) {
    // For example, the prefix "clause" with the segments R1, 10, T and 2 gives "clause:R1:10:T:2".
    // A null segment is not left out: it becomes the text "None". The order of the segments is
    // part of the id, so callers that mean the same node must pass them alike.
    nb::list parts;
    parts.append(nb::str(prefix));
    for (nb::handle s : segments) parts.append(nb::str(s));
    return nb::str(nb::str(":").attr("join")(parts));
}

// The properties mapping is stored by reference, so generate_one can stamp chunk and file ids into
// it after the node has been built. Callers pass a fresh dictionary per node; a shared one would
// leak those stamps between nodes.
nb::dict node_record(nb::handle id, nb::handle type, nb::handle properties) {
    nb::dict node;
    node[names::id] = id;
    node[names::type] = type;
    node[names::properties] = properties;
    return node;
}

// Sets no "properties" key. The amendment and citation edges add their own, and generate_one adds
// one to an edge of an owned type that still has none.
nb::dict edge_record(nb::handle type, nb::handle source, nb::handle target, nb::handle source_type,
                     nb::handle target_type) {
    nb::dict edge;
    edge[names::type] = type;
    edge[names::source] = source;
    edge[names::target] = target;
    edge[names::source_type] = source_type;
    edge[names::target_type] = target_type;
    return edge;
}

// The first 16 hexadecimal digits of the SHA-256 of the text's UTF-8 bytes.
nb::str short_digest(nb::handle text) {
    // Sixteen hexadecimal digits keep 64 bits of the digest. The same text gives the same id in
    // every run, which Python's own string hash does not promise.
    nb::object digest = this_module.attr("hashlib").attr("sha256")(text.attr("encode")("utf-8")).attr("hexdigest")();
    return nb::str(slice(digest, 0, 16));
}

// Handles a key that is present but holds null, a case that a default for a missing key does not
// cover. Callers can then loop over the result directly.
nb::object empty_if_none(nb::object value) { return value.is_none() ? nb::object(nb::list()) : value; }

// ------------------------------------------------------------ node builders --

nb::object build_chunk_node(nb::handle chunk_id, nb::handle file_id) {
    // Keeps the id under two property names, as "id" like other nodes and as "chunk_id" like the
    // stamp that generate_one puts on content nodes.
    nb::dict props;
    props[names::id] = chunk_id;
    props[names::chunk_id] = chunk_id;
    props[names::file_id] = file_id;
    return node_record(chunk_id, label("CHUNK"), props);
}

nb::object build_explanation_node(nb::handle explanation_id, nb::handle text) {
    nb::dict props;
    props[names::id] = explanation_id;
    props[names::text] = text;
    return node_record(explanation_id, label("EXPLANATION"), props);
}

// The regulation id is the node id and is also stored as "number". Legislation type and year are
// read without a default, so the metadata must hold them; the other values fall back to null,
// empty text or false. Each chunk builds this node from its own metadata, and deduplication keeps
// the one from the first chunk, so that chunk's values are the ones in the graph.
nb::object build_regulation_node(nb::handle reg_id, nb::handle meta) {
    nb::dict props;
    props[names::number] = reg_id;
    props[names::legislation_type] = subscript(meta, names::legislation_type);
    props[names::legislation_sub_type] = get_item(meta, names::legislation_sub_type);
    props[names::about] = get_item(meta, names::regulation_title, nb::str(""));
    props[names::year] = subscript(meta, names::regulation_year);
    props[names::date] = get_item(meta, names::issue_date);
    props[names::effective_date] = get_item(meta, names::effective_date);
    props[names::is_amendment] = get_item(meta, names::is_amendment, nb::bool_(false));
    props[names::status] = "berlaku";
    return node_record(reg_id, label("REGULATION"), props);
}

// Gives edges such as AMENDS or REVOKES an endpoint to attach to when the other regulation is not
// part of this call. It looks at edge targets alone, so an AMENDS edge to an article version or a
// clause yields no stub.
nb::object build_regulation_stub_nodes(nb::handle reg_id, nb::handle edges) {
    nb::list stubs;
    nb::set seen;
    nb::object regulation = label("REGULATION");
    for (nb::handle edge : edges) {
        nb::object target_type = get_item(edge, names::target_type, nb::none());
        // The type is compared with the literal text "Regulation", so the REGULATION label must
        // stay equal to that text for stubs to be made.
        if (target_type.is_none() || !equal(target_type, nb::str("Regulation"))) continue;
        nb::object target = subscript(edge, names::target);
        // In regulation R1, edges to R2, R1 and R2 again give a single stub for R2. R1 is left out
        // because its full node comes from build_regulation_node, and an empty stub must not
        // compete with it under the same id.
        if (equal(target, reg_id) || contains(seen, target)) continue;
        seen.add(target);
        stubs.append(node_record(target, regulation, nb::dict()));
    }
    return stubs;
}

// One hierarchy level: its id names every level down to it.
struct Level {
    const char *prefix;
    // Metadata key of this level's number. It points to one of the shared names, which live as
    // long as the module.
    const vt::Name *number_key;
    const char *number_property;
    // Metadata key of the heading text; the node stores it under the plain key "title".
    const char *title_key;
    const char *node_label;
};

// Outermost level first, and the index is the depth. The builder and relation arrays in
// connect_article and the depths 0 to 3 passed by the lambdas in init rely on this order, so a new
// or moved level has to change in all of those places.
const Level kLevels[] = {
    {"chapter", &names::chapter, "chapter_number", "chapter_title", "CHAPTER"},
    {"part", &names::part, "part_number", "part_title", "PART"},
    {"paragraph", &names::paragraph, "paragraph_number", "paragraph_title", "PARAGRAPH"},
    {"subparagraph", &names::subparagraph, "subparagraph_number", "subparagraph_title", "SUBPARAGRAPH"},
};

// Numbers restart inside the level above, so the id spells out the whole path. At depth 1, chapter
// II and part 1 of R1 give "part:R1:II:1", which keeps it apart from part 1 of chapter III. The
// numbers of all levels down to this depth are read without a default, so a caller must know that
// they are present.
nb::object build_level_node(size_t depth, nb::handle reg_id, nb::handle meta) {
    nb::list parts;
    parts.append(nb::str(kLevels[depth].prefix));
    parts.append(nb::str(reg_id));
    for (size_t i = 0; i <= depth; ++i) parts.append(nb::str(subscript(meta, *kLevels[i].number_key)));
    nb::str id(nb::str(":").attr("join")(parts));
    nb::dict props;
    props[names::id] = id;
    props[names::regulation_number] = reg_id;
    props[kLevels[depth].number_property] = subscript(meta, *kLevels[depth].number_key);
    nb::object title = get_item(meta, kLevels[depth].title_key, nb::none());
    // A missing, null or empty heading leaves the property out rather than storing an empty title.
    if (truthy(title)) props["title"] = title;
    return node_record(id, label(kLevels[depth].node_label), props);
}

// Holds what is common to all versions of an article; the text lives in the version nodes.
// Amendment handlers pass the amended regulation's id as reg_id, so the node belongs to that
// regulation and not to the amending one.
nb::object build_article_node(nb::handle article_id, nb::handle article_number, nb::handle reg_id,
                              nb::handle section_type) {
    nb::dict props;
    props[names::id] = article_id;
    props[names::regulation_number] = reg_id;
    props[names::article_number] = article_number;
    props[names::section_type] = section_type;
    return node_record(article_id, label("ARTICLE"), props);
}

// One state of an article's text. The tag that ends the version id is also stored as
// version_index, and the regulation's effective date becomes valid_from, which is null when the
// metadata has no date.
nb::object build_article_version_node(nb::handle version_id, nb::handle article_id, nb::handle version_index,
                                      nb::handle version_type, nb::handle text, nb::handle meta, nb::handle operation) {
    nb::dict props;
    props[names::id] = version_id;
    props[names::article_id] = article_id;
    props[names::version_index] = version_index;
    props[names::version_type] = version_type;
    props[names::text] = text;
    props[names::section_type] = get_item(meta, names::section_type, nb::str("body"));
    props[names::valid_from] = get_item(meta, names::effective_date);
    // Leaves the key out for an article of the regulation's own text, so the presence of
    // "operation" marks a version that comes from an amendment item.
    if (!operation.is_none()) props[names::operation] = operation;
    return node_record(version_id, label("ARTICLE_VERSION"), props);
}

// --------------------------------------------------------- deduplication --

nb::object dedup_nodes(nb::handle nodes, nb::handle seen_nodes) {
    // The id joins the seen set as soon as a node is kept, so repeats within one chunk are dropped
    // as well as those of earlier chunks. The first record wins whole: properties of a later one
    // are not merged into it.
    nb::list kept;
    for (nb::handle node : nodes) {
        nb::object id = subscript(node, names::id);
        if (contains(seen_nodes, id)) continue;
        seen_nodes.attr("add")(id);
        kept.append(node);
    }
    return kept;
}

nb::object dedup_edges(nb::handle edges, nb::handle seen_edges) {
    nb::list kept;
    for (nb::handle edge : edges) {
        // Properties are not part of the key. Two CITES edges with different raw text but the same
        // ends therefore count as one here, and the first one's properties stay.
        nb::object key = nb::make_tuple(subscript(edge, names::source), subscript(edge, names::type),
                                        subscript(edge, names::target));
        if (contains(seen_edges, key)) continue;
        seen_edges.attr("add")(key);
        kept.append(edge);
    }
    return kept;
}

// ------------------------------------------------- clauses and citations --

// The Clause record of clause `number` of the article's version `version_index`.
nb::dict clause_node(nb::handle reg_id, nb::handle article_number, nb::handle version_index, nb::handle number,
                     nb::handle text) {
    // The version tag is part of the id, so clause 2 of two versions of article 10 gives two
    // nodes, and an amended clause does not overwrite the earlier one.
    nb::str id = join_id("clause", {reg_id, article_number, version_index, number});
    nb::dict props;
    props[names::id] = id;
    props[names::regulation_number] = reg_id;
    props[names::article_number] = article_number;
    props[names::version_index] = version_index;
    props[names::clause_number] = number;
    props[names::text] = text;
    return node_record(id, label("CLAUSE"), props);
}

// The clause ids use version_index, so it must be the tag that also ends article_version_id. The
// citation code composes the same ids on its own, without looking at these nodes; a change of the
// id format has to be made there too.
nb::object build_clause_nodes(nb::handle, nb::handle clauses, nb::handle reg_id, nb::handle article_number,
                              nb::handle version_index, nb::handle article_version_id) {
    nb::list nodes, edges;
    nb::object clause_label = label("CLAUSE"), has_clause = relation("HAS_CLAUSE"),
               version_label = label("ARTICLE_VERSION");
    for (nb::handle item : clauses) {
        nb::dict node = clause_node(reg_id, article_number, version_index, subscript(item, names::clause),
                                    subscript(item, names::text));
        nodes.append(node);
        edges.append(edge_record(has_clause, article_version_id, node[names::id], version_label, clause_label));
    }
    return nb::make_tuple(nodes, edges);
}

// Names a target from the citation alone, for article 10 of R1 with tag T and clauses 1 and 2.
// Clause 2 without an article gives "clause:R1:10:T:2". Article 12 without a clause gives
// "article:R1:12". Clause 3, or a clause of article 12, gives null, since a clause id needs a
// version tag and the only one at hand is that of article 10. There is no fallback from such a
// clause to its article.
nb::object resolve_citation_target(nb::handle, nb::handle citation, nb::handle reg_id, nb::handle article_number,
                                   nb::handle version_tag, nb::handle local_clause_numbers) {
    nb::object cited_article = get_item(citation, names::article);
    nb::object cited_clause = get_item(citation, names::clause);
    // A citation that names no article is taken as one within the citing article, the same as one
    // that names that article's own number.
    const bool self_reference = !truthy(cited_article) || equal(cited_article, article_number);
    if (truthy(cited_clause)) {
        if (self_reference && contains(local_clause_numbers, cited_clause))
            return join_id("clause", {reg_id, article_number, version_tag, cited_clause});
        return nb::none();
    }
    // Links to the article and not to one of its versions, so the edge needs no version tag.
    if (truthy(cited_article)) return join_id("article", {reg_id, cited_article});
    return nb::none();
}

// Walks the citations in order and makes an edge for each new one whose target the resolver can
// name. The edge starts at the citing clause when the citation names one, and at the article
// version otherwise. The local clause numbers pass straight through to the resolver.
nb::object build_citation_edges(nb::handle self, nb::handle citations, nb::handle reg_id, nb::handle article_number,
                                nb::handle version_tag, nb::handle article_version_id,
                                nb::handle local_clause_numbers) {
    nb::list edges;
    nb::set seen;
    nb::object resolve = method(self, "_resolve_citation_target");
    nb::object cites = relation("CITES");
    for (nb::handle item : citations) {
        nb::object source_clause = get_item(item, names::source_clause);
        // The same raw words in two clauses are two citations, while a repeat within one clause is
        // dropped. The key is stored before the target is resolved, so a repeat of a citation
        // without a target is not resolved again.
        nb::object key = nb::make_tuple(source_clause, get_item(item, names::raw));
        if (contains(seen, key)) continue;
        seen.add(key);
        nb::object target = resolve(item, reg_id, article_number, version_tag, local_clause_numbers);
        if (target.is_none()) continue;
        nb::object source, source_type;
        // The source id is composed with the citing article's own tag, so it meets the id that
        // clause_node gave that clause.
        if (truthy(source_clause)) {
            source = join_id("clause", {reg_id, article_number, version_tag, source_clause});
            source_type = label("CLAUSE");
        } else {
            source = nb::borrow(article_version_id);
            source_type = label("ARTICLE_VERSION");
        }
        // A citation never links a clause to itself (a clause that holds the
        // next clause's words, where the text layer joined them, names its
        // own number).
        if (equal(source, target)) continue;
        // Mirrors the resolver, which returns a clause id just when the citation names a clause.
        // An override of the resolver has to keep to this, or the edge would carry the wrong
        // target type.
        nb::object target_type = truthy(get_item(item, names::clause)) ? label("CLAUSE") : label("ARTICLE");
        nb::dict edge = edge_record(cites, source, target, source_type, target_type);
        nb::dict props;
        props[names::citation_type] = get_item(item, names::type);
        props[names::raw] = get_item(item, names::raw);
        props[names::article] = get_item(item, names::article);
        props[names::clause] = get_item(item, names::clause);
        props[names::source_clause] = source_clause;
        edge[names::properties] = props;
        edges.append(edge);
    }
    return edges;
}

// The chunk's citations (none when absent or null).
nb::object citations_of(nb::handle meta) { return empty_if_none(get_item(meta, names::citations, nb::list())); }

// The citation edges of `citations` (`_build_citation_edges`, the clauses of
// `local_clause_numbers` being the article's own), appended to `edges`.
void add_citation_edges(nb::handle self, nb::handle citations, nb::handle reg_id, nb::handle article_number,
                        nb::handle version_tag, nb::handle article_version_id, nb::handle local_clause_numbers,
                        nb::list &edges) {
    // Called through the instance with the resolved clause set, and copied edge by edge because
    // the caller's list already holds other edges.
    nb::object cites = method(self, "_build_citation_edges")(citations, reg_id, article_number, version_tag,
                                                             article_version_id, local_clause_numbers);
    for (nb::handle e : cites) edges.append(e);
}

// Clause records, then the citation edges resolved against them, appended to
// the lists of an article version.
void add_clauses_and_citations(nb::handle self, nb::handle meta, nb::handle reg_id, nb::handle article_number,
                               nb::handle version_tag, nb::handle version_id, nb::list &nodes, nb::list &edges) {
    // The clauses are walked twice, once by the builder and once for the set of numbers, so the
    // metadata must hold a list and not a one-pass iterator.
    nb::object clauses = empty_if_none(get_item(meta, names::clauses, nb::list()));
    nb::object built = method(self, "_build_clause_nodes")(clauses, reg_id, article_number, version_tag, version_id);
    for (nb::handle n : item(built, 0)) nodes.append(n);
    for (nb::handle e : item(built, 1)) edges.append(e);
    // The set is complete before any citation is resolved, because clause 1 may cite clause 3 that
    // follows it.
    nb::set local;
    for (nb::handle c : clauses) local.add(subscript(c, names::clause));
    add_citation_edges(self, citations_of(meta), reg_id, article_number, version_tag, version_id, local, edges);
}

// ------------------------------------------------------------ body articles --

nb::object connect_article(nb::handle self, nb::handle article_id, nb::handle reg_id, nb::handle meta, nb::handle nodes,
                           nb::handle edges) {
    // Both arrays are indexed by depth, in the order of kLevels.
    static const char *const kBuilders[] = {"_build_chapter_node", "_build_part_node", "_build_paragraph_node",
                                            "_build_subparagraph_node"};
    static const char *const kRelations[] = {"HAS_CHAPTER", "HAS_PART", "HAS_PARAGRAPH", "HAS_SUBPARAGRAPH"};
    nb::object values[4];
    for (size_t i = 0; i < 4; ++i) values[i] = get_item(meta, *kLevels[i].number_key);
    // The chain starts at the regulation, and each level found becomes the parent of the next.
    // With chapter II and part 1 the edges run from regulation to chapter, chapter to part, and
    // part to article.
    nb::object parent_id = nb::borrow(reg_id), parent_type = label("REGULATION");
    for (size_t i = 0; i < 4; ++i) {
        // Stops at the first missing level, even when a deeper one has a number. A chunk with a
        // chapter and a paragraph but no part gets the chapter alone, since the id of a paragraph
        // needs the part number.
        if (!truthy(values[i])) break;
        nb::object record = method(self, kBuilders[i])(reg_id, meta);
        nodes.attr("append")(record);
        nb::object record_id = subscript(record, names::id), record_type = subscript(record, names::type);
        edges.attr("append")(edge_record(relation(kRelations[i]), parent_id, record_id, parent_type, record_type));
        parent_id = record_id;
        parent_type = record_type;
    }
    // Hangs the article on the deepest level reached, or directly on the regulation when the chunk
    // has no chapter.
    edges.attr("append")(edge_record(relation("HAS_ARTICLE"), parent_id, article_id, parent_type, label("ARTICLE")));
    return nb::make_tuple(nodes, edges);
}

// Article number and version tag are required. For R1, article 5 and tag T the records are
// "article:R1:5" and "article_version:R1:5:T", joined by HAS_VERSION. The hierarchy, clauses and
// citations are then added to the same two lists. The version id is returned so that the chunk's
// concepts and obligations can be tied to it.
nb::object handle_structural_article(nb::handle self, nb::handle reg_id, nb::handle meta, nb::handle text) {
    nb::object number = subscript(meta, names::article);
    nb::object version_tag = subscript(meta, names::version_tag);
    nb::str article_id = join_id("article", {reg_id, number});
    nb::str version_id = join_id("article_version", {reg_id, number, version_tag});
    nb::list nodes, edges;
    nodes.append(method(self, "_build_article_node")(
        article_id, number, reg_id, get_item(meta, names::section_type, member("RegulationStructure", "BODY"))));
    // Passes no operation, so the version node gets no "operation" property.
    nodes.append(method(self, "_build_article_version_node")(version_id, article_id, version_tag,
                                                             member("VersionType", "ORIGINAL"), text, meta));
    edges.append(
        edge_record(relation("HAS_VERSION"), article_id, version_id, label("ARTICLE"), label("ARTICLE_VERSION")));
    // The two lists are filled in place, so the returned pair is not needed here. An override has
    // to append to the lists it is given.
    method(self, "_connect_article")(article_id, reg_id, meta, nodes, edges);
    add_clauses_and_citations(self, meta, reg_id, number, version_tag, version_id, nodes, edges);
    return nb::make_tuple(version_id, nodes, edges);
}

// ------------------------------------------------------ partial amendments --

nb::object skipped() { return nb::make_tuple(nb::none(), nb::list(), nb::list()); }

// The AMENDS edge from the amending regulation to what an item changes (of
// type `target_type`), with the item's operation and effective date.
nb::dict amends_edge(nb::handle reg_id, nb::handle target, nb::handle target_type, nb::handle operation,
                     nb::handle meta) {
    // The edge starts at the regulation that makes the change, although the target id carries the
    // amended regulation's id.
    nb::dict edge = edge_record(relation("AMENDS"), reg_id, target, label("REGULATION"), target_type);
    nb::dict props;
    props[names::operation] = operation;
    props[names::effective_date] = get_item(meta, names::effective_date);
    edge[names::properties] = props;
    return edge;
}

// What the directive of an amendment item ("4. Ketentuan Pasal 10 ayat (4)
// huruf b diubah sehingga berbunyi sebagai berikut: ...") names below its
// article. The directive runs from the item number to "berbunyi", a colon or
// the end of its sentence; a directive that names no clause, letter or
// numbered item, or that restates the whole article ("... sehingga Pasal 5
// berbunyi ..."), changes the whole article.
struct AmendedUnits {
    std::vector<std::string> clauses;  // the clause numbers named, each once, in order
    bool narrower = false;             // a letter (huruf) or a numbered item (angka) is named
    std::string named;                 // the units as the directive writes them
    std::string replacement;           // the text after the directive's colon, trimmed
    // Decides the route in handle_amendment: true sends the item to handle_partial_amendment,
    // false makes a new version of the whole article.
    bool partial() const { return narrower || !clauses.empty(); }
};

// Returns a view into its argument, so a result that must outlive the text has to be copied. For "
// abc " the first kept position is 2 and the last is 4, which gives a length of 3. Text of blanks
// alone gives an empty view.
std::string_view trimmed(std::string_view s) {
    const char *blank = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// For "4. Ketentuan Pasal 10 ayat (4) huruf b diubah sehingga berbunyi sebagai berikut: X", the
// scan starts after "4. " and stops at "berbunyi". It finds "ayat (4)" and "huruf b", so clauses
// holds "4", narrower is true, named is "ayat (4) huruf b" and replacement is "X". Text that is
// not a string gives an empty result, which counts as a change of the whole article.
AmendedUnits amended_units(nb::handle text) {
    AmendedUnits out;
    if (!is_str(text)) return out;
    // The item number is skipped first because its own full stop is followed by a space. Without
    // this the directive would end right after "4".
    static const re::Pattern lead(R"re(\s*\d+[a-z]?\s*\.\s*)re");
    // A full stop ends the directive just before white space or at the end of the text, so one
    // inside a number such as 1.500 does not cut it short.
    static const re::Pattern end(R"re(\bberbunyi\b|:|\.(?=\s|$))re", re::IGNORECASE);
    // Catches a directive that names a clause but then prints the whole article again. Treating it
    // as partial would lose the new article version.
    static const re::Pattern restated(R"re(\bsehingga\s+(?:keseluruhan\s+)?Pasal\s+\d+[A-Z]?\b)re", re::IGNORECASE);
    // Three alternatives in one pattern keep the units in the order in which they are written. The
    // capture group belongs to "ayat" alone, and the loop below tells the cases apart by it.
    static const re::Pattern unit(R"re(\bayat\s*\(\s*(\d+[a-z]?)\s*\)|\bhuruf\s+[a-z]{1,2}\b|\bangka\s+\d+[a-z]?\b)re",
                                  re::IGNORECASE);
    std::string storage;
    const std::string_view whole = utf8_view(text, storage);
    size_t start = 0;
    if (auto m = lead.match(whole)) start = static_cast<size_t>(m->end());
    size_t stop = whole.size();
    if (auto m = end.search(whole, start)) stop = static_cast<size_t>(m->start());
    // Units are looked for in the directive and not in the text that follows it, since the new
    // wording may itself refer to clauses and letters that the item does not change.
    const std::string_view directive = whole.substr(start, stop - start);
    // Returns before any unit is recorded, so partial() is false and the article is versioned as a
    // whole.
    if (restated.search(directive)) return out;
    for (const re::Match &m : unit.finditer(directive)) {
        if (!out.named.empty()) out.named += ' ';
        out.named += m.group(0);
        // No captured number means a letter or a numbered item. It sets the flag and stays in the
        // text for the log, but it adds no clause number.
        if (!m.has(1)) {
            out.narrower = true;
            continue;
        }
        std::string number(m.group(1));
        if (std::find(out.clauses.begin(), out.clauses.end(), number) == out.clauses.end())
            out.clauses.push_back(std::move(number));
    }
    // Searches from the stop and not after it, so a colon that itself ended the directive is
    // found. When "berbunyi" ended it, the colon after "sebagai berikut" is found instead.
    const size_t colon = whole.find(':', stop);
    if (colon != std::string_view::npos) out.replacement = std::string(trimmed(whole.substr(colon + 1)));
    return out;
}

// An item that changes units below its article: a new version of each clause
// it changes (the clause as the item prints it, or, for a repeal, the repeal
// statement), each the target of an AMENDS edge from the amending regulation,
// with the citations made inside those clauses. No ArticleVersion is made, so
// the article's versions keep the clauses the item leaves alone. An item that
// prints no whole clause (a letter or a numbered item alone) is skipped with
// a log line. The result carries no ArticleVersion id.
nb::object handle_partial_amendment(nb::handle self, nb::handle reg_id, nb::handle amends_reg_id, nb::handle meta,
                                    nb::handle text, const AmendedUnits &units, const char *operation,
                                    bool with_clauses) {
    nb::object target = subscript(meta, names::target_article);
    nb::object version_tag = subscript(meta, names::version_tag);
    nb::list versioned;  // (clause number, text) pairs
    auto add = [&](nb::handle number, nb::handle clause_text) {
        versioned.append(nb::make_tuple(number, clause_text));
    };
    // A repeal prints no new wording, so each named clause gets the full item text as its content.
    // When a letter or a numbered item is named as well, nothing is added, because the clause
    // around it is not repealed as a whole.
    if (!with_clauses) {
        if (!units.narrower)
            for (const std::string &number : units.clauses) add(str(number), text);
    } else {
        // Keeps the printed clauses that the directive names and ignores the others. A change to
        // "ayat (4) huruf b" still yields a version of clause 4 when the item prints that clause
        // in full.
        for (nb::handle clause : empty_if_none(get_item(meta, names::clauses, nb::list()))) {
            nb::object number = subscript(clause, names::clause);
            for (const std::string &named : units.clauses)
                if (str_equals(number, named)) {
                    add(number, subscript(clause, names::text));
                    break;
                }
        }
        // Fallback for an item whose clause was not split out in the metadata: the text after the
        // colon is taken as the clause. It needs exactly one named clause, because with two it
        // would be unclear which one the text belongs to. It also needs no letter or numbered
        // item, because the text would then be just a piece of the clause.
        if (length(versioned) == 0 && units.clauses.size() == 1 && !units.narrower && !units.replacement.empty())
            add(str(units.clauses.front()), str(units.replacement));
    }
    if (length(versioned) == 0) {
        self.attr(names::logger)
            .attr("warning")(
                "No graph representation yet for a partial amendment that prints no whole clause (%s of article "
                "%s); the article's versions are left unchanged",
                str(units.named), target);
        return skipped();
    }
    nb::object op = member("AmendmentOperation", operation);
    nb::list nodes, edges;
    nb::set numbers;
    for (nb::handle pair : versioned) {
        // Composed with the amended regulation and the new version tag, so the clause stands
        // beside the earlier versions of the same clause. No HAS_CLAUSE edge is made, as there is
        // no article version to start it from; the AMENDS edge is the link to the change.
        nb::dict node = clause_node(amends_reg_id, target, version_tag, item(pair, 0), item(pair, 1));
        nodes.append(node);
        // The set serves twice below: it selects the citations to keep, and it tells the resolver
        // which clause ids exist under this tag. A citation of an unchanged clause in the same
        // article therefore gets no edge.
        numbers.add(item(pair, 0));
        edges.append(amends_edge(reg_id, node[names::id], label("CLAUSE"), op, meta));
    }
    if (with_clauses) {
        // Only what the changed clauses say: the directive's own references
        // stand before the first clause.
        nb::list citations;
        for (nb::handle citation : citations_of(meta))
            if (contains(numbers, get_item(citation, names::source_clause))) citations.append(citation);
        // The article id fills the place of the version id, since this route makes no article
        // version.
        add_citation_edges(self, citations, amends_reg_id, target, version_tag,
                           join_id("article", {amends_reg_id, target}), numbers, edges);
    }
    // With a null version id, the chunk's concepts and obligations become nodes without an edge
    // from an article version.
    return nb::make_tuple(nb::none(), nodes, edges);
}

// An amendment item: a new version of the amended regulation's article,
// linked by HAS_VERSION and the target of an AMENDS edge; an item that
// changes units below the article versions those units instead.
nb::object handle_amendment(nb::handle self, nb::handle reg_id, nb::handle amends_reg_id, nb::handle meta,
                            nb::handle text, const char *version_type, const char *operation, bool with_clauses) {
    // Read from the item's text before anything is built, because a partial change must not leave
    // an Article or ArticleVersion record behind.
    const AmendedUnits units = amended_units(text);
    if (units.partial())
        return handle_partial_amendment(self, reg_id, amends_reg_id, meta, text, units, operation, with_clauses);
    nb::object target = subscript(meta, names::target_article);
    nb::object version_tag = subscript(meta, names::version_tag);
    nb::object op = member("AmendmentOperation", operation);
    // Both ids carry the amended regulation, so "article:R2:10" is the same id that R2's own
    // chunks produce, and the new version joins the existing ones there.
    nb::str article_id = join_id("article", {amends_reg_id, target});
    nb::str version_id = join_id("article_version", {amends_reg_id, target, version_tag});
    nb::list nodes, edges;
    nodes.append(method(self, "_build_article_node")(
        article_id, target, amends_reg_id, get_item(meta, names::section_type, member("RegulationStructure", "BODY"))));
    nodes.append(method(self, "_build_article_version_node")(version_id, article_id, version_tag,
                                                             member("VersionType", version_type), text, meta, op));
    edges.append(
        edge_record(relation("HAS_VERSION"), article_id, version_id, label("ARTICLE"), label("ARTICLE_VERSION")));
    edges.append(amends_edge(reg_id, version_id, label("ARTICLE_VERSION"), op, meta));
    // False for a repeal, whose version node holds the repeal statement as its text and gets no
    // clause or citation records.
    if (with_clauses)
        add_clauses_and_citations(self, meta, amends_reg_id, target, version_tag, version_id, nodes, edges);
    return nb::make_tuple(version_id, nodes, edges);
}

// Picks a handler from operation, article and target article, and the order of the tests matters.
// An article without an operation belongs to the regulation's own text, even in an amending
// regulation. Items with a target article need a known amended regulation. What is left over is
// logged and skipped, so the chunk still gets its common records but no article records.
nb::object handle_body(nb::handle self, nb::handle reg_id, nb::handle amends_reg_id, nb::handle meta, nb::handle text) {
    nb::object operation = get_item(meta, names::operation);
    nb::object article = get_item(meta, names::article);
    nb::object target = get_item(meta, names::target_article);
    const bool amended_given = truthy(amends_reg_id);
    auto is_op = [&](const char *name) { return equal(operation, member("AmendmentOperation", name)); };
    if (operation.is_none() && !article.is_none())
        return method(self, "_handle_structural_article")(reg_id, meta, text);
    // amends_reg_id is null unless the regulation amends exactly one other. An item of a
    // regulation that amends two falls through to the warning at the end, because nothing tells
    // which of the two holds the article.
    if (!target.is_none() && amended_given) {
        if (is_op("UPDATE")) return method(self, "_handle_update_article")(reg_id, amends_reg_id, meta, text);
        if (is_op("INSERT")) return method(self, "_handle_insert_article")(reg_id, amends_reg_id, meta, text);
        if (is_op("DELETE")) return method(self, "_handle_delete_article")(reg_id, amends_reg_id, meta, text);
    }
    nb::object logger = self.attr(names::logger);
    // An insert without a target article concerns a heading. It is logged at debug level and not
    // as a warning.
    if (is_op("INSERT") && target.is_none()) {
        logger.attr("debug")(
            "Skipping graph representation for group-level INSERT (Bagian/BAB/Paragraf) chunk; deferred to "
            "mid-term Part/Chapter node support: article=%s",
            article);
        return skipped();
    }
    // The group level must be present as well as the missing target. A repeal that has neither
    // goes on to the general warning, where its fields are shown.
    if (is_op("DELETE") && target.is_none() && truthy(get_item(meta, names::amendment_group_level))) {
        logger.attr("warning")(
            "No graph representation yet for a group-level DELETE (repealed %s heading); deferred to #6080: "
            "number=%s, parent_chapter=%s, parent_part=%s, parent_paragraph=%s",
            get_item(meta, names::amendment_group_level), get_item(meta, names::amendment_group_number),
            get_item(meta, names::amendment_group_parent_chapter), get_item(meta, names::amendment_group_parent_part),
            get_item(meta, names::amendment_group_parent_paragraph));
        return skipped();
    }
    logger.attr("warning")("Unhandled body chunk: operation=%s, article=%s, target_article=%s", operation, article,
                           target);
    return skipped();
}

// ------------------------------------- explanations, concepts, obligations --

nb::object handle_explanation(nb::handle self, nb::handle reg_id, nb::handle amends_reg_id, nb::handle meta,
                              nb::handle text) {
    // The explained article comes from target_article when set, otherwise from article. If neither
    // is set, the explanation belongs to the regulation as a whole.
    nb::object explained = get_item(meta, names::target_article);
    if (!truthy(explained)) explained = get_item(meta, names::article);
    nb::object node_id, source_type, version_id = nb::none();
    if (truthy(explained)) {
        nb::object number = nb::str(explained).attr("strip")().attr("upper")();
        nb::object roman = this_module.attr("parse_roman_numeral")(number);
        // In an amending regulation the own articles bear Roman numerals, while Arabic numbers
        // refer to the amended text. When R1 amends R2, article "I" is owned by R1 and article
        // "10" by R2. Without a single amended regulation, both are owned by R1.
        nb::object owner = !roman.is_none()        ? nb::borrow(reg_id)
                           : truthy(amends_reg_id) ? nb::borrow(amends_reg_id)
                                                   : nb::borrow(reg_id);
        // Composes the id without building the node, which has to come from the chunk that holds
        // the article. The two meet just when owner, number and version tag agree.
        node_id = join_id("article_version", {owner, number, subscript(meta, names::version_tag)});
        source_type = label("ARTICLE_VERSION");
        // Returned so that concepts and obligations found in the explanation are linked to the
        // article version it explains.
        version_id = node_id;
    } else {
        node_id = nb::borrow(reg_id);
        source_type = label("REGULATION");
    }
    // The owner's id is part of the digest because short explanations repeat. "Cukup jelas." under
    // articles 3 and 4 gives two nodes instead of one shared node. Line breaks separate the two
    // parts.
    nb::object keyed = nb::str(node_id) + nb::str("\n") + nb::str(text);
    nb::object explanation_id = nb::str("EXPL_") + short_digest(keyed);
    nb::list nodes, edges;
    nodes.append(method(self, "_build_explanation_node")(explanation_id, text));
    edges.append(edge_record(relation("HAS_EXPLANATION"), node_id, explanation_id, source_type, label("EXPLANATION")));
    return nb::make_tuple(version_id, nodes, edges);
}

// A missing, null or empty extraction result, or one without this key, gives an empty list, so a
// chunk that was never run through the compliance generator passes without an error.
nb::object extraction_items(nb::handle meta, nb::handle key) {
    nb::object extractions = get_item(meta, names::extractions);
    if (!truthy(extractions)) return nb::list();
    nb::object items = get_item(extractions, key);
    return truthy(items) ? items : nb::object(nb::list());
}

// Reads the items under "concepts" and skips those without a name, since the name is the id. A
// null version id leaves the nodes without MENTIONS_CONCEPT edges.
nb::object process_concepts(nb::handle, nb::handle meta, nb::handle article_version_id) {
    nb::list nodes, edges;
    nb::object concept_label = label("CONCEPT");
    for (nb::handle item : extraction_items(meta, names::concepts)) {
        nb::object name = get_item(item, names::name, nb::str(""));
        if (!truthy(name)) continue;
        nb::dict props;
        // The name itself is the id, without prefix or regulation. "OJK" found in two chunks is
        // therefore one node, and it keeps the type and description of the first.
        props[names::id] = name;
        props[names::name] = name;
        props[names::type] = get_item(item, names::type, nb::str(""));
        props[names::description] = get_item(item, names::description, nb::str(""));
        nodes.append(node_record(name, concept_label, props));
        if (truthy(article_version_id))
            edges.append(edge_record(relation("MENTIONS_CONCEPT"), article_version_id, name, label("ARTICLE_VERSION"),
                                     concept_label));
    }
    return nb::make_tuple(nodes, edges);
}

nb::object process_obligations(nb::handle, nb::handle meta, nb::handle article_version_id) {
    static const char *const kCarried[] = {"obligation_name", "obligation_text", "subject",  "action",  "object",
                                           "condition",       "constraint",      "modality", "sanction"};
    nb::list nodes, edges;
    nb::object obligation = label("OBLIGATION");
    for (nb::handle item : extraction_items(meta, names::obligations)) {
        nb::object source_text = get_item(item, names::source_text, nb::str(""));
        // The id is derived from this text, so an item without it is skipped; with an empty text,
        // unrelated obligations would all share one id.
        if (!truthy(source_text)) continue;
        // Depends on the source text alone, not on article or version. Items with the same source
        // text share the id, and deduplication keeps the first of them.
        nb::object id = nb::str("OBL_") + short_digest(source_text);
        nb::dict props;
        props[names::id] = id;
        // A field that is missing becomes empty text, so each Obligation node has the same set of
        // properties.
        for (const char *key : kCarried) props[key] = get_item(item, key, nb::str(""));
        props[names::source_text] = source_text;
        nodes.append(node_record(id, obligation, props));
        if (truthy(article_version_id))
            edges.append(edge_record(relation("CONTAINS_OBLIGATION"), article_version_id, id, label("ARTICLE_VERSION"),
                                     obligation));
    }
    return nb::make_tuple(nodes, edges);
}

// -------------------------------------------------------------- one chunk --

nb::dict output_chunk(nb::handle chunk, nb::handle meta, nb::handle nodes, nb::handle edges) {
    // Builds new outer and metadata mappings, so the caller's chunk does not gain the graph keys.
    // The copy is shallow: nested values are shared with the input. Because "nodes" and "edges"
    // are set last, values from an earlier run are replaced.
    nb::dict new_meta;
    for (nb::handle key : meta) new_meta[key] = subscript(meta, key);
    new_meta[names::nodes] = nodes;
    new_meta[names::edges] = edges;
    nb::dict out;
    for (nb::handle key : chunk) out[key] = subscript(chunk, key);
    out[names::metadata] = new_meta;
    return out;
}

void extend(nb::list &target, nb::handle values) {
    for (nb::handle v : values) target.append(v);
}

// Builds all records of a chunk first, then stamps them, lists them as mentions, and deduplicates
// last. That order matters: once deduplication has removed records kept by earlier chunks, the
// mentions could no longer cover everything the chunk contributes. The two sets are changed in
// place and carry over to the next chunk.
nb::object generate_one(nb::handle self, nb::handle chunk, nb::handle seen_nodes, nb::handle seen_edges) {
    nb::object meta = subscript(chunk, names::metadata);
    nb::object reg_id = subscript(meta, names::regulation_id);
    nb::object amends = this_module.attr("read_amends_regulations")(meta, "amends_regulations", "amends_regulation");
    nb::object revokes = get_item(meta, names::revokes_regulations);
    // With amended regulations R2 and R3 this stays null, though the front matter still gets an
    // AMENDS edge to both.
    nb::object amends_reg_id = length(amends) == 1 ? item(amends, 0) : nb::none();
    nb::object legal_bases = get_item(meta, names::legal_bases);
    if (!truthy(legal_bases)) legal_bases = nb::list();
    // A chunk without an index counts as the first one.
    const bool is_first_chunk = equal(get_item(meta, names::chunk_index, nb::int_(1)), nb::int_(1));
    nb::object sub_index = get_item(meta, names::sub_chunk_index);
    // Null and 0 both mean the first or sole piece of a chunk, so they become 1 and just an index
    // of 2 or more marks a continuation.
    if (sub_index.is_none() || equal(sub_index, nb::int_(0))) sub_index = nb::int_(1);
    const bool is_continuation = compare(sub_index, nb::int_(1), Py_GT);
    nb::object section = subscript(meta, names::section_type);
    nb::object chunk_id = get_item(meta, names::chunk_id), file_id = get_item(meta, names::file_id);

    nb::list nodes, edges;
    nodes.append(method(self, "_build_regulation_node")(reg_id, meta));
    nb::object version_id = nb::none();

    // Relations between whole regulations are written once, from the first chunk when it is front
    // matter. Their targets get stub nodes further down.
    if (is_first_chunk && equal(section, member("RegulationStructure", "FRONT_MATTER"))) {
        nb::object regulation = label("REGULATION");
        auto add_all = [&](nb::handle ids, const char *type) {
            if (!truthy(ids)) return;
            nb::object rel = relation(type);
            for (nb::handle other : ids) edges.append(edge_record(rel, reg_id, other, regulation, regulation));
        };
        add_all(amends, "AMENDS");
        add_all(revokes, "REVOKES");
        add_all(legal_bases, "IMPLEMENTS");
    }

    nb::object handled;
    // A continuation of a body chunk is not handled again, since the first piece has already made
    // the article version under the same id. Its concepts and obligations still become nodes, but
    // without edges from the version. Explanations have no such test, so each piece gets a node of
    // its own text.
    if (equal(section, member("RegulationStructure", "BODY")) && !is_continuation)
        handled = method(self, "_handle_body")(reg_id, amends_reg_id, meta, subscript(chunk, names::text));
    else if (equal(section, member("RegulationStructure", "EXPLANATION")))
        handled = method(self, "_handle_explanation")(reg_id, amends_reg_id, meta, subscript(chunk, names::text));
    // The handle stays empty for front matter, body continuations and other sections. version_id
    // is then still null.
    if (handled.is_valid()) {
        version_id = item(handled, 0);
        extend(nodes, item(handled, 1));
        extend(edges, item(handled, 2));
    }

    nb::object concepts = method(self, "_process_concepts")(meta, version_id);
    nb::object obligations = method(self, "_process_obligations")(meta, version_id);
    extend(nodes, item(concepts, 0));
    extend(edges, item(concepts, 1));
    extend(nodes, item(obligations, 0));
    extend(edges, item(obligations, 1));

    // Runs before deduplication, so a shared node ends up with the chunk and file of the first
    // chunk that produced it.
    for (nb::handle node : nodes) {
        nb::object props = subscript(node, names::properties);
        set_item(props, names::chunk_id, chunk_id);
        set_item(props, names::file_id, file_id);
    }
    // Added after the stamping, so stubs keep empty properties and do not claim this chunk or file
    // as their origin. They come before the mentions, though, and are listed there.
    extend(nodes, method(self, "_build_regulation_stub_nodes")(reg_id, edges));

    nb::list mentions;
    // Taken from the full node list, so a chunk also mentions a node that an earlier chunk keeps.
    // Without a chunk id there is nothing for such an edge to start from, and none is made.
    if (!chunk_id.is_none()) {
        nb::object rel = relation("MENTIONS"), chunk_label = label("CHUNK");
        for (nb::handle node : nodes)
            mentions.append(
                edge_record(rel, chunk_id, subscript(node, names::id), chunk_label, subscript(node, names::type)));
    }

    // Marks edges of the owned types with the chunk they come from. An AMENDS or CITES edge may
    // already have properties, which are kept and extended; a plain edge gets a new mapping first.
    nb::object owned = this_module.attr("OWNED_RELATION_TYPES");
    for (nb::handle edge : edges) {
        if (!contains(owned, subscript(edge, names::type))) continue;
        nb::object props = get_item(edge, names::properties);
        if (props.is_none()) {
            props = nb::dict();
            set_item(edge, names::properties, props);
        }
        set_item(props, names::chunk_id, chunk_id);
    }

    nb::list out_nodes = to_list(method(self, "_dedup_nodes")(nodes, seen_nodes));
    // Appended after deduplication, so the chunk's own node cannot be filtered out and does not
    // appear in its own mentions.
    out_nodes.append(method(self, "_build_chunk_node")(chunk_id, file_id));
    nb::list out_edges = to_list(method(self, "_dedup_edges")(edges, seen_edges));
    // Bypasses the edge deduplication, because the manifest has to stay complete for the chunk
    // even when its nodes are kept elsewhere.
    extend(out_edges, mentions);
    return output_chunk(chunk, meta, out_nodes, out_edges);
}

nb::object generate(nb::handle self, nb::handle elements, nb::kwargs) {
    nb::object logger = self.attr(names::logger);
    logger.attr("info")("Starting IDRegulationGraphDataGenerator.");
    nb::list out;
    const Py_ssize_t n = length(elements);
    bool has_regulation = false;
    // The first element decides for the whole list. Once it has a regulation id, _generate_one
    // reads the id of each later chunk without a default, so a list must not mix chunks with and
    // without one. An empty list takes the skip path and returns an empty list.
    if (n > 0) {
        nb::object first_meta = get_item(item(elements, 0), names::metadata, nb::dict());
        has_regulation = truthy(get_item(first_meta, names::regulation_id));
    }
    if (!has_regulation) {
        logger.attr("debug")("Skipping graph enrichment: no regulation_id in document metadata.");
        // Chunks still get the two keys with empty lists, so later steps can read them without
        // testing whether the graph step applied.
        for (nb::handle chunk : elements) {
            nb::object meta = subscript(chunk, names::metadata);
            out.append(output_chunk(chunk, meta, nb::list(), nb::list()));
        }
        return out;
    }
    // Created anew on each call, so deduplication does not reach across calls. A regulation split
    // over two calls would repeat its shared nodes in the second.
    nb::set seen_nodes, seen_edges;
    nb::object one = method(self, "_generate_one");
    for (nb::handle chunk : elements) out.append(one(chunk, seen_nodes, seen_edges));
    logger.attr("info")("Generated graph data for %d chunks.", length(out));
    return out;
}

// ----------------------------------------------------------------- module --

void init(nb::module_ &m) {
    m.doc() =
        "The regulation graph data generator: graph nodes and edges for every chunk of one Indonesian "
        "regulation, written into the chunk metadata, without a language model.";
    m.attr("Any") = import_attr("typing", "Any");
    // Bound as module attributes because the functions above fetch them by these names, not
    // through C++ variables. This has to precede the class definition, which takes its base class
    // from the module.
    m.attr("hashlib") = import("hashlib");
    log::bind_logger_manager(m);
    m.attr("BaseDataGenerator") = base_data_generator_class();
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"AmendmentOperation", "NodeLabel", "OWNED_RELATION_TYPES", "RegulationStructure", "RelationType",
                "VersionType"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_legacy_metadata", {"read_amends_regulations"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_utils", {"parse_roman_numeral"});

    using nb::arg;
// String pieces that the compiler joins into the signature texts, so the handlers with the same
// shape cannot drift apart in their annotations. They are undefined again at the end of init.
#define VT_TRIPLE "tuple[str | None, list[dict[str, Any]], list[dict[str, Any]]]"
#define VT_HANDLER_SIG(name) \
    "def " name "(self, reg_id: str, amends_reg_id: str | None, meta: dict[str, Any], text: str) -> " VT_TRIPLE
    // The underscored methods are registered too, because the C++ code looks them up by name on
    // the instance. A method renamed here must also be renamed where it is looked up, which fails
    // at run time and not at compile time.
    ClassBuilder(m, "IDRegulationGraphDataGenerator")
        .base(m.attr("BaseDataGenerator"))
        .doc(
            "Maps the chunks of one Indonesian regulation to graph nodes and edges in their metadata \"nodes\" "
            "and \"edges\": the regulation, its hierarchy, articles and versions, clauses, citations, amendments "
            "(a new version of the amended article, or of the clauses an item changes below it), explanations, "
            "concepts and obligations, each chunk's Chunk node and its MENTIONS manifest. Nodes and structural "
            "edges are deduplicated across the call.")
        .def(
            "__init__",
            [](nb::handle self) { nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self)); },
            nb::sig("def __init__(self) -> None"), "Creates the generator and its logger; it has no settings.")
        .def("generate", &generate,
             nb::sig("def generate(self, elements: list[dict[str, Any]], **kwargs: Any) -> list[dict[str, Any]]"),
             arg("elements"), arg("kwargs"),
             "New chunk mappings, in input order, whose metadata carries the chunk's graph \"nodes\" and "
             "\"edges\"; keyword arguments are ignored.")
        .def("_generate_one", &generate_one,
             nb::sig("def _generate_one(self, chunk: dict[str, Any], seen_nodes: set[str], seen_edges: "
                     "set[tuple[str, str, str]]) -> dict[str, Any]"),
             arg("chunk"), arg("seen_nodes"), arg("seen_edges"),
             "The output chunk of one chunk; adds the ids and edge keys it keeps to the two sets.")
        .def("_handle_body", &handle_body, nb::sig(VT_HANDLER_SIG("_handle_body")), arg("reg_id"),
             arg("amends_reg_id").none(), arg("meta"), arg("text").none(),
             "Maps a body chunk to its article records, or skips it with a log line.")
        .def(
            "_handle_structural_article", &handle_structural_article,
            nb::sig("def _handle_structural_article(self, reg_id: str, meta: dict[str, Any], text: str) -> " VT_TRIPLE),
            arg("reg_id"), arg("meta"), arg("text").none(),
            "The Article, ArticleVersion, hierarchy, clause and citation records of an article of the "
            "regulation's own text.")
        .def("_connect_article", &connect_article,
             nb::sig("def _connect_article(self, article_id: str, reg_id: str, meta: dict[str, Any], nodes: "
                     "list[dict[str, Any]], edges: list[dict[str, Any]]) -> tuple[list[dict[str, Any]], "
                     "list[dict[str, Any]]]"),
             arg("article_id"), arg("reg_id"), arg("meta"), arg("nodes"), arg("edges"),
             "Appends the chapter, part, paragraph and subparagraph records above the article and its HAS_ARTICLE "
             "edge to the two lists; returns them.")
        .def(
            "_handle_update_article",
            [](nb::handle self, nb::handle reg_id, nb::handle amends, nb::handle meta, nb::handle text) {
                // The flag makes both routes read the clauses and citations of the item, which
                // prints the new wording.
                return handle_amendment(self, reg_id, amends, meta, text, "AMENDED", "UPDATE", true);
            },
            nb::sig(VT_HANDLER_SIG("_handle_update_article")), arg("reg_id"), arg("amends_reg_id").none(), arg("meta"),
            arg("text").none(),
            "An amended version of the amended regulation's article, with its clauses and citations; for an item "
            "that changes clauses below the article, new versions of those clauses instead.")
        .def(
            "_handle_insert_article",
            [](nb::handle self, nb::handle reg_id, nb::handle amends, nb::handle meta, nb::handle text) {
                // An inserted article has no earlier text, so its version type is ORIGINAL while
                // the operation property still records INSERT.
                return handle_amendment(self, reg_id, amends, meta, text, "ORIGINAL", "INSERT", true);
            },
            nb::sig(VT_HANDLER_SIG("_handle_insert_article")), arg("reg_id"), arg("amends_reg_id").none(), arg("meta"),
            arg("text").none(),
            "The first version of an article inserted into the amended regulation, with its clauses and citations; "
            "for an item that inserts clauses into an article, versions of those clauses instead.")
        .def(
            "_handle_delete_article",
            [](nb::handle self, nb::handle reg_id, nb::handle amends, nb::handle meta, nb::handle text) {
                // The flag is false because the item states a repeal and prints no new clauses.
                // The version's text is that statement.
                return handle_amendment(self, reg_id, amends, meta, text, "REPEALED", "DELETE", false);
            },
            nb::sig(VT_HANDLER_SIG("_handle_delete_article")), arg("reg_id"), arg("amends_reg_id").none(), arg("meta"),
            arg("text").none(),
            "A repealed version of the amended regulation's article; for an item that repeals clauses of it, "
            "versions of those clauses that hold the repeal.")
        .def("_handle_explanation", &handle_explanation, nb::sig(VT_HANDLER_SIG("_handle_explanation")), arg("reg_id"),
             arg("amends_reg_id").none(), arg("meta"), arg("text").none(),
             "The Explanation node of an explanation chunk and its HAS_EXPLANATION edge from the explained "
             "article version or the regulation.")
        .def("_process_concepts", &process_concepts,
             nb::sig("def _process_concepts(self, meta: dict[str, Any], article_version_id: str | None) -> "
                     "tuple[list[dict[str, Any]], list[dict[str, Any]]]"),
             arg("meta"), arg("article_version_id").none(),
             "Concept nodes of the chunk's extracted concepts and their MENTIONS_CONCEPT edges.")
        .def("_process_obligations", &process_obligations,
             nb::sig("def _process_obligations(self, meta: dict[str, Any], article_version_id: str | None) -> "
                     "tuple[list[dict[str, Any]], list[dict[str, Any]]]"),
             arg("meta"), arg("article_version_id").none(),
             "Obligation nodes of the chunk's extracted obligations and their CONTAINS_OBLIGATION edges.")
        .def_static("_dedup_nodes", &dedup_nodes,
                    nb::sig("def _dedup_nodes(nodes: list[dict[str, Any]], seen_nodes: set[str]) -> "
                            "list[dict[str, Any]]"),
                    arg("nodes"), arg("seen_nodes"), "The nodes whose id is not yet seen, in order; adds their ids.")
        .def_static("_dedup_edges", &dedup_edges,
                    nb::sig("def _dedup_edges(edges: list[dict[str, Any]], seen_edges: set[tuple[str, str, str]]) "
                            "-> list[dict[str, Any]]"),
                    arg("edges"), arg("seen_edges"),
                    "The edges whose (source, type, target) is not yet seen, in order; adds their keys.")
        .def_static("_build_chunk_node", &build_chunk_node,
                    nb::sig("def _build_chunk_node(chunk_id: str | None, file_id: str | None) -> dict[str, Any]"),
                    arg("chunk_id").none(), arg("file_id").none(), "The chunk's Chunk node.")
        .def_static("_build_explanation_node", &build_explanation_node,
                    nb::sig("def _build_explanation_node(explanation_id: str, text: str) -> dict[str, Any]"),
                    arg("explanation_id"), arg("text").none(), "An Explanation node.")
        .def_static("_build_regulation_node", &build_regulation_node,
                    nb::sig("def _build_regulation_node(reg_id: str, meta: dict[str, Any]) -> dict[str, Any]"),
                    arg("reg_id"), arg("meta"), "The full Regulation node of the document.")
        .def_static("_build_regulation_stub_nodes", &build_regulation_stub_nodes,
                    nb::sig("def _build_regulation_stub_nodes(reg_id: str, edges: list[dict[str, Any]]) -> "
                            "list[dict[str, Any]]"),
                    arg("reg_id"), arg("edges"),
                    "One property-less Regulation node per other regulation an edge points at, in edge order.")
        .def_static(
            "_build_chapter_node", [](nb::handle r, nb::handle m) { return build_level_node(0, r, m); },
            nb::sig("def _build_chapter_node(reg_id: str, meta: dict[str, Any]) -> dict[str, Any]"), arg("reg_id"),
            arg("meta"), "The Chapter node of the chunk's chapter.")
        .def_static(
            "_build_part_node", [](nb::handle r, nb::handle m) { return build_level_node(1, r, m); },
            nb::sig("def _build_part_node(reg_id: str, meta: dict[str, Any]) -> dict[str, Any]"), arg("reg_id"),
            arg("meta"), "The Part node of the chunk's part.")
        .def_static(
            "_build_paragraph_node", [](nb::handle r, nb::handle m) { return build_level_node(2, r, m); },
            nb::sig("def _build_paragraph_node(reg_id: str, meta: dict[str, Any]) -> dict[str, Any]"), arg("reg_id"),
            arg("meta"), "The Paragraph node of the chunk's paragraph.")
        .def_static(
            "_build_subparagraph_node", [](nb::handle r, nb::handle m) { return build_level_node(3, r, m); },
            nb::sig("def _build_subparagraph_node(reg_id: str, meta: dict[str, Any]) -> dict[str, Any]"), arg("reg_id"),
            arg("meta"), "The Subparagraph node of the chunk's subparagraph.")
        .def_static("_build_article_node", &build_article_node,
                    nb::sig("def _build_article_node(article_id: str, article_number: str, reg_id: str, "
                            "section_type: str) -> dict[str, Any]"),
                    arg("article_id"), arg("article_number").none(), arg("reg_id"), arg("section_type").none(),
                    "An Article identity node.")
        .def_static("_build_article_version_node", &build_article_version_node,
                    nb::sig("def _build_article_version_node(article_version_id: str, article_id: str, "
                            "version_index: str, version_type: VersionType, text: str, meta: dict[str, Any], "
                            "operation: AmendmentOperation | None = None) -> dict[str, Any]"),
                    arg("article_version_id"), arg("article_id"), arg("version_index").none(), arg("version_type"),
                    arg("text").none(), arg("meta"), arg("operation").none() = nb::none(),
                    "An ArticleVersion node; `operation` only for an amendment item.")
        .def("_build_clause_nodes", &build_clause_nodes,
             nb::sig("def _build_clause_nodes(self, clauses: list[dict[str, Any]], reg_id: str, article_number: str, "
                     "version_index: str, article_version_id: str) -> tuple[list[dict[str, Any]], "
                     "list[dict[str, Any]]]"),
             arg("clauses"), arg("reg_id"), arg("article_number").none(), arg("version_index").none(),
             arg("article_version_id"), "Clause nodes and their HAS_CLAUSE edges, in clause order.")
        .def("_build_citation_edges", &build_citation_edges,
             nb::sig("def _build_citation_edges(self, citations: list[dict[str, Any]], reg_id: str, article_number: "
                     "str, version_tag: str, article_version_id: str, local_clause_numbers: set[str]) -> "
                     "list[dict[str, Any]]"),
             arg("citations"), arg("reg_id"), arg("article_number").none(), arg("version_tag").none(),
             arg("article_version_id"), arg("local_clause_numbers"),
             "CITES edges of the citations whose target can be named, one per (source clause, raw text).")
        .def("_resolve_citation_target", &resolve_citation_target,
             nb::sig("def _resolve_citation_target(self, citation: dict[str, Any], reg_id: str, article_number: str, "
                     "version_tag: str, local_clause_numbers: set[str]) -> str | None"),
             arg("citation"), arg("reg_id"), arg("article_number").none(), arg("version_tag").none(),
             arg("local_clause_numbers"), "The id of the cited Clause or Article, or None to skip the citation.")
        .build();
#undef VT_HANDLER_SIG
#undef VT_TRIPLE
}

}  // namespace
}  // namespace vt::data_generator::regulation

VT_MODULE(vt::data_generator::regulation::kModule, vt::data_generator::regulation::init);
