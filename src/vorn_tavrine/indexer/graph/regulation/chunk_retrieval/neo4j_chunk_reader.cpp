// `Neo4jChunkReader`: reads the payloads the Neo4j writer stored on Chunk
// nodes (`element_json`, sorted by `order`) through the capability's
// read-only `retrieve`; a page read runs its count and its page statement
// together.
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

namespace vt::indexer::graph::regulation::chunk_retrieval {
namespace {

// Turns a chunk id, or a file id with a page number, into parameterised Cypher and turns the
// returned rows back into Python objects. The three statements are built once in `init` from the
// shared property-name constants and kept as module attributes, which the two read functions fetch
// on each call. Both go through the capability's `retrieve`, made synchronous by `syncify`, inside
// `logged_call`, and take their rows through `result_rows`. The state they need, the capability
// and the id flag, sits on the reader instance.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader";
const ModuleHandle this_module{kModule};

namespace names {
// These strings have to agree with the statements in `init`: `file_id`, `index_name`, `skip` and
// `limit` are their `$` parameters, `total` and `element_json` their `AS` aliases. The rest are
// attribute names and keys of the returned dict.
const Name capability{"capability"}, use_namespaced_id{"use_namespaced_id"}, file_id{"file_id"},
    index_name{"index_name"}, skip{"skip"}, limit{"limit"}, total{"total"}, element_json{"element_json"},
    chunks{"chunks"}, pagination{"pagination"}, page{"page"}, size{"size"}, total_chunks{"total_chunks"},
    total_pages{"total_pages"}, has_next{"has_next"}, has_previous{"has_previous"};
}  // namespace names

using regulation::logged_call;
using regulation::result_rows;

nb::object get_chunk(nb::handle self, nb::handle chunk_id, nb::handle index_name) {
    nb::handle mod = this_module.get();
    // Gives a pair: item 0 is the condition text for the WHERE clause, item 1 the parameters. The
    // statement also uses `$index_name`, and nothing else here supplies it, so item 1 has to carry
    // it.
    nb::object match =
        mod.attr("build_cypher_chunk_id_match")(chunk_id, index_name, self.attr(names::use_namespaced_id));
    // Plain `replace`, not `format`: the statement holds literal braces in `{index_name:
    // $index_name}`, which `format` would take for a field.
    nb::object statement = mod.attr("_GET_CHUNK_QUERY").attr("replace")("{id_match}", item(match, 0));
    nb::object rows = logged_call(
        self,
        [&] { return mod.attr("syncify")(self.attr(names::capability).attr("retrieve"))(statement, item(match, 1)); },
        "Failed to retrieve chunk (chunk_id=%s, index_name=%s): %s", chunk_id, index_name);
    nb::list list = result_rows(rows);
    // An unknown id and a chunk node without a payload both end here, because the statement drops
    // nodes whose payload is null; the caller cannot tell the two apart.
    if (nb::len(list) == 0) return nb::none();
    // The payload is stored as JSON text. Decoding runs after `logged_call` has returned, so a
    // decoding error does not pass through it.
    return mod.attr("json").attr("loads")(get_item(list[0], names::element_json));
}

// Pages count from 0. The total comes from its own statement, since the page rows alone cannot
// tell how many chunks lie beyond them.
nb::object get_file_chunks(nb::handle self, nb::handle file_id, nb::handle index_name, nb::handle page,
                           nb::handle size) {
    using namespace nb::literals;
    nb::handle mod = this_module.get();
    nb::dict base;
    base[names::file_id] = file_id;
    base[names::index_name] = index_name;
    // A separate dict, so that `skip` and `limit` stay out of the parameters of the count
    // statement.
    nb::dict page_params;
    for (auto [k, v] : base) page_params[k] = v;
    // Page 2 of size 50 skips 100 rows and takes the next 50, rows 101 to 150 in sort order.
    page_params[names::skip] = page * size;
    page_params[names::limit] = size;
    nb::object counted, paged;
    logged_call(
        self,
        [&] {
            nb::object retrieve = self.attr(names::capability).attr("retrieve");
            // The two `retrieve` calls are handed to `parallel_gather` unfinished and complete
            // inside this one synchronous call. The results are read by position, so the count has
            // to remain the first argument and the page the second.
            nb::object both = mod.attr("syncify")(mod.attr("parallel_gather"))(
                retrieve(mod.attr("_COUNT_FILE_CHUNKS_QUERY"), base),
                retrieve(mod.attr("_GET_FILE_CHUNKS_QUERY"), page_params, "max_results"_a = size));
            counted = item(both, 0);
            paged = item(both, 1);
        },
        "Failed to retrieve file chunks (file_id=%s, index_name=%s, page=%d, size=%d): %s", file_id, index_name, page,
        size);
    nb::list count_rows = result_rows(counted);
    // Stays 0 when the count gives no row or a null value.
    long long total = 0;
    if (nb::len(count_rows) > 0) {
        nb::object value = get_item(count_rows[0], names::total);
        if (truthy(value)) total = as_long_long(value);
    }
    nb::list chunks;
    nb::object loads = mod.attr("json").attr("loads");
    for (nb::handle row : result_rows(paged)) chunks.append(loads(get_item(row, names::element_json)));
    const long long per_page = as_long_long(size), at = as_long_long(page);
    // Division rounded up: 101 chunks at size 50 give (101 + 49) / 50 = 3 pages, 100 chunks give
    // 149 / 50 = 2. With no chunks the division is not reached.
    const long long pages = total == 0 ? 0 : (total + per_page - 1) / per_page;
    nb::dict pagination;
    pagination[names::page] = page;
    pagination[names::size] = size;
    pagination[names::total_chunks] = total;
    pagination[names::total_pages] = pages;
    // With 3 pages, page 1 has a next one (1 < 2) and page 2 has none. With no chunks the test is
    // 0 < -1, so page 0 has none either.
    pagination[names::has_next] = nb::bool_(at < pages - 1);
    pagination[names::has_previous] = nb::bool_(at > 0);
    nb::dict out;
    out[names::chunks] = chunks;
    out[names::pagination] = pagination;
    return out;
}

void init(nb::module_ &m) {
    m.doc() = "The Neo4j chunk reader: stored chunk payloads by id and page by page.";
    m.attr("Any") = import_attr("typing", "Any");
    m.attr("json") = import("json");
    log::bind_logger_manager(m);
    bind_names(m, "vorn_core.concurrency", {"parallel_gather", "syncify"});
    bind_names(m, "vorn_datastore.data_store.neo4j.graph", {"Neo4jGraphCapability"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_retrieval.base_chunk_reader", {"BaseChunkReader"});
    bind_names(m, "vorn_tavrine.utils.graph_namespace_utils", {"build_cypher_chunk_id_match"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants", {"CHUNK_ELEMENT_JSON_KEY", "CHUNK_ORDER_KEY"});
    // The property names are copied into the statement texts here, so the constants must be bound
    // first, and rebinding them later leaves the statements as they are.
    const std::string payload = to_utf8(m.attr("CHUNK_ELEMENT_JSON_KEY")), order = to_utf8(m.attr("CHUNK_ORDER_KEY"));
    // `{id_match}` stays in the text for `get_chunk` to fill in. The alias `element_json` lets the
    // row be read by one key whatever the stored property is called.
    m.attr("_GET_CHUNK_QUERY") = str(cat("MATCH (c:Chunk {index_name: $index_name})\nWHERE {id_match} AND c.", payload,
                                         " IS NOT NULL\nRETURN c.", payload, " AS element_json\nLIMIT 1"));
    // The MATCH and WHERE parts equal those of the page statement below, so the total counts the
    // same nodes that the pages walk through. Change both together.
    m.attr("_COUNT_FILE_CHUNKS_QUERY") =
        str(cat("MATCH (c:Chunk {file_id: $file_id, index_name: $index_name})\nWHERE c.", payload,
                " IS NOT NULL\nRETURN count(c) AS total"));
    // The sort comes before SKIP and LIMIT; without it Neo4j promises no row order, and pages
    // could repeat or miss chunks.
    m.attr("_GET_FILE_CHUNKS_QUERY") = str(cat("MATCH (c:Chunk {file_id: $file_id, index_name: $index_name})\nWHERE c.",
                                               payload, " IS NOT NULL\nRETURN c.", payload,
                                               " AS element_json\nORDER BY c.", order, "\nSKIP $skip\nLIMIT $limit"));

    using nb::arg;
    ClassBuilder builder(m, "Neo4jChunkReader");
    builder.base(m.attr("BaseChunkReader"))
        .doc(
            "Reads the chunk payloads stored on Neo4j Chunk nodes: one by id (raw, or also namespaced when "
            "`use_namespaced_id`), or a page of a file's in `order`.");
    // The read functions take `capability` from the instance, and `get_chunk` also takes
    // `use_namespaced_id`, so construction has to leave both there.
    def_neo4j_strategy_init(builder, this_module, "Keeps the capability; no contact with the store.")
        .def("get_chunk", &get_chunk,
             nb::sig("def get_chunk(self, chunk_id: str, index_name: str) -> dict[str, Any] | None"), arg("chunk_id"),
             arg("index_name"), "The stored payload of the chunk, or None.")
        .def("get_file_chunks", &get_file_chunks,
             nb::sig("def get_file_chunks(self, file_id: str, index_name: str, page: int, size: int) -> dict[str, "
                     "Any]"),
             arg("file_id"), arg("index_name"), arg("page"), arg("size"),
             "One page of the file's payloads in `order`, with its pagination.")
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_retrieval

VT_MODULE(vt::indexer::graph::regulation::chunk_retrieval::kModule,
          vt::indexer::graph::regulation::chunk_retrieval::init);
