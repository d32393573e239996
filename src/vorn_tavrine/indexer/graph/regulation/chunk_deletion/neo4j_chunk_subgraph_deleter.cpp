// `Neo4jChunkSubgraphDeleter`: removes a chunk, a list of chunks or a file's
// chunks from Neo4j with the content they own exclusively (the content nodes
// no other Chunk node of the namespace mentions) and their owned edges, each
// with one statement (one per slice of `_BATCH_SIZE` ids for a list). The two
// stored forms of one chunk (its raw and its namespaced id) never protect
// each other's content, and a Chunk node without a `file_id` protects what it
// mentions from a file delete, since it belongs to no file being deleted.
// Each mentioned node is tested once (DISTINCT before the test), so a node
// that a whole file mentions costs one look at its mentions, not one per
// mentioning chunk.
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

namespace vt::indexer::graph::regulation::chunk_deletion {
namespace {

// Deletes chunks from Neo4j by building Cypher statements and turning the first result row into
// three counts. Single-chunk calls splice an id predicate into a template, list calls go through a
// shared slicer, and a file delete runs one fixed statement. Templates, batch size and id helpers
// live as attributes of the Python module and are looked up at call time, so init must have set
// them before a method runs. In the delete statements content goes first, then owned edges, then
// Chunk nodes, because exclusive content is found through the MENTIONS edges of those nodes.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter";
const ModuleHandle this_module{kModule};

namespace names {
// These strings serve as attribute names, Cypher parameter names and result column names, so a
// change here has to be matched in the statements that init stores.
const Name capability{"capability"}, use_namespaced_id{"use_namespaced_id"}, chunk_ids{"chunk_ids"},
    all_chunk_ids{"all_chunk_ids"}, index_name{"index_name"}, file_id{"file_id"}, nodes_deleted{"nodes_deleted"},
    edges_deleted{"edges_deleted"}, chunks_deleted{"chunks_deleted"}, exists{"exists"}, id{"id"};
}  // namespace names

using regulation::logged_call;
using regulation::result_rows;
using regulation::run_statement;

// The statement with the Chunk predicate in place of `{id_match}` and the same
// predicate on `other` in place of `{other_id_match}`.
nb::object with_predicate(const char *template_name, nb::handle predicate) {
    // The protection test runs over a second Chunk variable, so c.id = $x has to become other.id =
    // $x. A predicate must therefore refer to the node as c.id, and must hold together as one
    // term, since the template puts NOT directly before it.
    nb::object other = predicate.attr("replace")("c.id", "other.id");
    // Plain replacement is used because the templates contain Cypher's own braces, which
    // format-style substitution would try to interpret. The first replacement leaves
    // {other_id_match} alone, as the text {id_match} with its opening brace does not occur inside
    // it. A template without the second placeholder passes through unchanged.
    return this_module.attr(template_name)
        .attr("replace")("{id_match}", predicate)
        .attr("replace")("{other_id_match}", other);
}

nb::object run(nb::handle self, nb::handle statement, nb::handle params) {
    return run_statement(this_module.get(), self.attr(names::capability), "query", statement, params);
}

// Runs the statement `template_name` with the chunk's id predicates and their
// parameters; a failure is logged with `failure` (chunk_id, index_name).
nb::object run_for_chunk(nb::handle self, const char *template_name, nb::handle chunk_id, nb::handle index_name,
                         const char *failure) {
    // The match is a pair: the predicate text, then the parameters it needs. The same parameters
    // serve the whole statement, so for the delete template they must include chunk_id and
    // index_name, which its edge step uses by name.
    nb::object match =
        this_module.attr("build_cypher_chunk_id_match")(chunk_id, index_name, self.attr(names::use_namespaced_id));
    nb::object statement = with_predicate(template_name, item(match, 0));
    // The failure texts hold three placeholders while two values are passed here; the last one is
    // left to logged_call.
    return logged_call(
        self, [&] { return run(self, statement, item(match, 1)); }, failure, chunk_id, index_name);
}

nb::object extract_counts(nb::handle rows) {
    // No rows at all counts as nothing deleted, so callers can unpack three numbers without a None
    // check.
    if (rows.is_none() || length(rows) == 0) return nb::make_tuple(0, 0, 0);
    nb::object first = item(rows, 0);
    auto count = [&](const Name &key) {
        nb::object v = get_item(first, key);
        // A null count is replaced by 0, so the batch sums can convert each entry to an integer.
        return truthy(v) ? v : nb::object(nb::int_(0));
    };
    return nb::make_tuple(count(names::nodes_deleted), count(names::edges_deleted), count(names::chunks_deleted));
}

nb::object delete_chunk_subgraph(nb::handle self, nb::handle chunk_id, nb::handle index_name) {
    nb::object rows = run_for_chunk(self, "_DELETE_CHUNK_QUERY", chunk_id, index_name,
                                    "Failed to delete chunk subgraph (chunk_id=%s, index_name=%s): %s");
    // The counts are read through self, so a subclass that overrides _extract_counts is honoured
    // by all three delete methods.
    return self.attr("_extract_counts")(rows);
}

// The listed chunk ids a slice of `_BATCH_SIZE` at a time, for the statement
// `statement_name`: `visit(slice, statement, namespaced_id)` for each slice in
// order, `namespaced_id` being `build_namespaced_id` when lookups also match
// the namespaced ids, else invalid. Nothing is read for an empty list.
template <class Visit>
void for_each_batch(nb::handle self, nb::handle chunk_ids, const char *statement_name, Visit &&visit) {
    nb::list ids = to_list(chunk_ids);
    const Py_ssize_t n = nb::len(ids);
    if (n == 0) return;
    // The size is read from the module at each call, so a changed _BATCH_SIZE takes effect at
    // once. It must be above zero, or the loop below would not advance.
    const Py_ssize_t step = static_cast<Py_ssize_t>(as_long_long(this_module.attr("_BATCH_SIZE")));
    const bool namespaced = truthy(self.attr(names::use_namespaced_id));
    nb::object namespaced_id = this_module.attr("build_namespaced_id");
    nb::object statement = this_module.attr(statement_name);
    // An invalid object is the signal to the visitor that raw ids alone are to be matched; both
    // visitors test is_valid before calling it.
    if (!namespaced) namespaced_id = nb::object();
    // With 2500 ids and a step of 1000 the offsets are 0, 1000 and 2000, giving three statements,
    // the last for 500 ids.
    for (Py_ssize_t offset = 0; offset < n; offset += step)
        visit(to_list(slice(ids, offset, offset + step)), nb::handle(statement), nb::handle(namespaced_id));
}

// Content shared across slices is still removed. If chunk A in the first slice and chunk B in the
// second both mention X, B protects X at first; once A's node is gone, the second slice finds no
// other mention and deletes X. The sums count X once.
nb::object delete_chunks_subgraph(nb::handle self, nb::handle chunk_ids, nb::handle index_name) {
    long long totals[3] = {0, 0, 0};
    auto delete_slice = [&](nb::list slice_ids, nb::handle statement, nb::handle namespaced_id) {
        // This must be a list apart from slice_ids: the loop appends while walking slice_ids, and
        // the chunk_ids parameter has to keep the raw ids alone.
        nb::list all = to_list(slice_ids);
        if (namespaced_id.is_valid())
            for (nb::handle id : slice_ids) all.append(namespaced_id(id, index_name));
        nb::dict params;
        params[names::chunk_ids] = slice_ids;
        // Chunk nodes are matched against both id forms, while edges are matched against the raw
        // ids in chunk_ids. Repeated ids do no harm, since IN tests membership.
        params[names::all_chunk_ids] = all;
        params[names::index_name] = index_name;
        nb::object rows = logged_call(
            self, [&] { return run(self, statement, params); },
            "Failed to delete %d chunk subgraphs in batch (index_name=%s): %s", nb::int_(nb::len(slice_ids)),
            index_name);
        nb::object counts = self.attr("_extract_counts")(rows);
        for (int i = 0; i < 3; ++i) totals[i] += as_long_long(item(counts, i));
    };
    for_each_batch(self, chunk_ids, "_DELETE_CHUNKS_QUERY", delete_slice);
    return nb::make_tuple(totals[0], totals[1], totals[2]);
}

// The file id is matched as a node property, so no id predicate is built and use_namespaced_id
// plays no part here.
nb::object delete_file_subgraph(nb::handle self, nb::handle file_id, nb::handle index_name) {
    nb::dict params;
    params[names::file_id] = file_id;
    params[names::index_name] = index_name;
    nb::object rows = logged_call(
        self, [&] { return run(self, this_module.attr("_DELETE_FILE_QUERY"), params); },
        "Failed to delete file subgraph (file_id=%s, index_name=%s): %s", file_id, index_name);
    return self.attr("_extract_counts")(rows);
}

nb::object check_chunk_exists(nb::handle self, nb::handle chunk_id, nb::handle index_name) {
    nb::object rows = run_for_chunk(self, "_CHECK_CHUNK_EXISTS_QUERY", chunk_id, index_name,
                                    "Failed to check chunk existence (chunk_id=%s, index_name=%s): %s");
    nb::list list = result_rows(rows);
    // The statement aggregates and so should give one row; an empty result is still read as
    // absent, as is a row without the exists column.
    if (nb::len(list) == 0) return nb::bool_(false);
    return nb::bool_(truthy(get_item(list[0], names::exists, nb::bool_(false))));
}

// The namespace's Chunk nodes of the listed raw ids (and of their namespaced
// forms when lookups match them), one statement per slice of `_BATCH_SIZE`
// ids: {raw chunk id: the node's file id, None when it has none}.
nb::object get_chunk_file_ids(nb::handle self, nb::handle chunk_ids, nb::handle index_name) {
    // Ids with no stored Chunk node get no entry, which sets them apart from stored nodes without
    // a file, whose value is None.
    nb::dict out;
    auto read_slice = [&](nb::list slice_ids, nb::handle statement, nb::handle namespaced_id) {
        nb::dict raw_of;  // stored node id -> raw chunk id
        for (nb::handle id : slice_ids) {
            // Both stored forms lead back to the id the caller passed. For a raw id a with
            // namespaced form n, the map holds a to a and n to a, so a row for n is filed under a.
            raw_of[id] = id;
            if (namespaced_id.is_valid()) raw_of[namespaced_id(id, index_name)] = id;
        }
        nb::dict params;
        // The map's keys are the ids to look up, already free of duplicates.
        params[names::all_chunk_ids] = raw_of.keys();
        params[names::index_name] = index_name;
        nb::object rows = logged_call(
            self, [&] { return run(self, statement, params); },
            "Failed to read the files of %d chunk(s) (index_name=%s): %s", nb::int_(nb::len(slice_ids)), index_name);
        for (nb::handle row : result_rows(rows)) {
            nb::object raw = get_item(raw_of, get_item(row, names::id));
            // If both forms of a chunk are stored, they share one entry and the later row sets its
            // value.
            if (!raw.is_none()) out[raw] = get_item(row, names::file_id);
        }
    };
    for_each_batch(self, chunk_ids, "_CHUNK_FILE_IDS_QUERY", read_slice);
    return out;
}

void init(nb::module_ &m) {
    m.doc() = "The Neo4j chunk subgraph deleter: a chunk, a list of chunks or a file, with what they own.";
    log::bind_logger_manager(m);
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    bind_names(m, "vorn_datastore.data_store.neo4j.graph", {"Neo4jGraphCapability"});
    // This has to be bound before the class is built, since the builder takes its base from the
    // module.
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter",
               {"BaseChunkSubgraphDeleter"});
    // run_for_chunk and for_each_batch look these helpers up on this module by name.
    bind_names(m, "vorn_tavrine.utils.graph_namespace_utils", {"build_cypher_chunk_id_match", "build_namespaced_id"});
    m.attr("Any") = import_attr("typing", "Any");
    // Caps how many raw ids one statement carries; with namespaced ids the combined list can be
    // twice as long.
    m.attr("_BATCH_SIZE") = 1000;
    // If chunks A and B mention X and only A mentions Y, deleting A removes Y and keeps X, so
    // nodes_deleted is 1. Each subquery ends in count(*), which gives one row even when nothing
    // matched, so an empty step does not stop the later ones. DETACH also removes the edges of a
    // deleted content node, so edges_deleted covers just the owned edges that were left.
    m.attr("_DELETE_CHUNK_QUERY") =
        "CALL {\n"
        "  MATCH (c:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
        "  WHERE {id_match}\n"
        "  WITH DISTINCT e\n"
        "  WHERE NOT EXISTS {\n"
        "    MATCH (other:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
        "    WHERE NOT {other_id_match}\n"
        "  }\n"
        "  DETACH DELETE e\n"
        "  RETURN count(*) AS nodes_deleted\n"
        "}\n"
        "CALL {\n"
        "  MATCH ()-[r]->()\n"
        "  WHERE r.chunk_id = $chunk_id AND r.index_name = $index_name\n"
        "  DELETE r\n"
        "  RETURN count(*) AS edges_deleted\n"
        "}\n"
        "CALL {\n"
        "  MATCH (c:Chunk {index_name: $index_name})\n"
        "  WHERE {id_match}\n"
        "  DETACH DELETE c\n"
        "  RETURN count(*) AS chunks_deleted\n"
        "}\n"
        "RETURN nodes_deleted, edges_deleted, chunks_deleted";
    // The same three steps for a slice: a mention protects content only if its chunk is outside
    // all_chunk_ids, so chunks of one slice do not protect each other's content.
    m.attr("_DELETE_CHUNKS_QUERY") =
        "CALL {\n"
        "  MATCH (c:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
        "  WHERE c.id IN $all_chunk_ids\n"
        "  WITH DISTINCT e\n"
        "  WHERE NOT EXISTS {\n"
        "    MATCH (other:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
        "    WHERE NOT other.id IN $all_chunk_ids\n"
        "  }\n"
        "  DETACH DELETE e\n"
        "  RETURN count(*) AS nodes_deleted\n"
        "}\n"
        "CALL {\n"
        "  MATCH ()-[r]->()\n"
        "  WHERE r.chunk_id IN $chunk_ids AND r.index_name = $index_name\n"
        "  DELETE r\n"
        "  RETURN count(*) AS edges_deleted\n"
        "}\n"
        "CALL {\n"
        "  MATCH (c:Chunk {index_name: $index_name})\n"
        "  WHERE c.id IN $all_chunk_ids\n"
        "  DETACH DELETE c\n"
        "  RETURN count(*) AS chunks_deleted\n"
        "}\n"
        "RETURN nodes_deleted, edges_deleted, chunks_deleted";
    // The chunk ids are collected up front, while the Chunk nodes still exist, because the edge
    // step needs them. The node's chunk_id is preferred and its id used if that is null. The
    // explicit IS NULL test matters because comparing null with <> yields null, which would not
    // count as a protecting mention.
    m.attr("_DELETE_FILE_QUERY") =
        "MATCH (c:Chunk {index_name: $index_name, file_id: $file_id})\n"
        "WITH collect(DISTINCT coalesce(c.chunk_id, c.id)) AS file_chunk_ids\n"
        "CALL {\n"
        "  MATCH (c:Chunk {index_name: $index_name, file_id: $file_id})-[:MENTIONS]->(e)\n"
        "  WITH DISTINCT e\n"
        "  WHERE NOT EXISTS {\n"
        "    MATCH (other:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
        "    WHERE other.file_id IS NULL OR other.file_id <> $file_id\n"
        "  }\n"
        "  DETACH DELETE e\n"
        "  RETURN count(*) AS nodes_deleted\n"
        "}\n"
        "CALL {\n"
        "  WITH file_chunk_ids\n"
        "  MATCH ()-[r]->()\n"
        "  WHERE r.chunk_id IN file_chunk_ids AND r.index_name = $index_name\n"
        "  DELETE r\n"
        "  RETURN count(*) AS edges_deleted\n"
        "}\n"
        "CALL {\n"
        "  MATCH (c:Chunk {index_name: $index_name, file_id: $file_id})\n"
        "  DETACH DELETE c\n"
        "  RETURN count(*) AS chunks_deleted\n"
        "}\n"
        "RETURN nodes_deleted, edges_deleted, chunks_deleted";
    m.attr("_CHUNK_FILE_IDS_QUERY") =
        "MATCH (c:Chunk {index_name: $index_name})\n"
        "WHERE c.id IN $all_chunk_ids\n"
        "RETURN c.id AS id, c.file_id AS file_id";
    m.attr("_CHECK_CHUNK_EXISTS_QUERY") =
        "MATCH (c:Chunk {index_name: $index_name}) WHERE {id_match} RETURN count(c) > 0 AS exists";

    using nb::arg;
    ClassBuilder builder(m, "Neo4jChunkSubgraphDeleter");
    builder.base(m.attr("BaseChunkSubgraphDeleter"))
        .doc(
            "Deletes regulation chunk subgraphs from Neo4j: the content nodes no other Chunk node of the namespace "
            "mentions, the owned edges carrying the chunk ids, and the Chunk nodes themselves.");
    // The strategy methods read capability and use_namespaced_id from the instance, so a subclass
    // with its own constructor must still set both.
    def_neo4j_strategy_init(
        builder, this_module,
        "Keeps the capability; `use_namespaced_id` also matches Chunk nodes by their namespaced id.")
        .def("delete_chunk_subgraph", &delete_chunk_subgraph,
             nb::sig("def delete_chunk_subgraph(self, chunk_id: str, index_name: str) -> tuple[int, int, int]"),
             arg("chunk_id"), arg("index_name"),
             "Deletes the chunk's exclusive content, its owned edges and its Chunk nodes (raw and namespaced).")
        .def("delete_chunks_subgraph", &delete_chunks_subgraph,
             nb::sig("def delete_chunks_subgraph(self, chunk_ids: list[str], index_name: str) -> tuple[int, int, "
                     "int]"),
             arg("chunk_ids"), arg("index_name"),
             "Deletes what the listed chunks own, one statement per slice of `_BATCH_SIZE` ids; gives the sums.")
        .def("delete_file_subgraph", &delete_file_subgraph,
             nb::sig("def delete_file_subgraph(self, file_id: str, index_name: str) -> tuple[int, int, int]"),
             arg("file_id"), arg("index_name"),
             "Deletes every Chunk node of the file with the content no chunk outside the file mentions.")
        .def_static("_extract_counts", &extract_counts,
                    nb::sig("def _extract_counts(rows: list[dict[str, Any]] | None) -> tuple[int, int, int]"),
                    arg("rows").none(), "The three counts of the first result row (0 for absent or null).")
        .def("check_chunk_exists", &check_chunk_exists,
             nb::sig("def check_chunk_exists(self, chunk_id: str, index_name: str) -> bool"), arg("chunk_id"),
             arg("index_name"), "Whether a Chunk node of the chunk exists in the namespace; changes nothing.")
        .def("get_chunk_file_ids", &get_chunk_file_ids,
             nb::sig("def get_chunk_file_ids(self, chunk_ids: list[str], index_name: str) -> dict[str, str | "
                     "None]"),
             arg("chunk_ids"), arg("index_name"),
             "The file id of each listed chunk stored in the namespace (raw or namespaced), by raw chunk id; "
             "None for a Chunk node without one; one statement per slice of `_BATCH_SIZE` ids; changes nothing.")
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_deletion

// Registers init under the same constant that this_module uses, so the lookups above reach the
// module init filled.
VT_MODULE(vt::indexer::graph::regulation::chunk_deletion::kModule,
          vt::indexer::graph::regulation::chunk_deletion::init);
