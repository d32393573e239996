// `Neo4jChunkSubgraphWriter`: writes a regulation chunk subgraph into Neo4j
// with one MERGE statement per node label and per (relation, source label,
// target label) group, each run over slices of at most `_BATCH_SIZE` rows,
// after making sure every writable label has a uniqueness constraint on `id`.
// Labels and relationship types enter a statement only backtick-quoted, and
// only when they are plain names (letters, digits, underscores): Neo4j reads
// the escape \u0060 inside a quoted name as a backtick, so quoting alone
// could not keep a crafted name from ending the quoted form.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/indexer/graph/regulation/graph_store.hpp"

namespace vt::indexer::graph::regulation::chunk_write {
namespace {

// Writes in bulk by sorting nodes and edges into groups that can share one statement text, then
// sending each group's rows as a parameter. `upsert_subgraph` checks the names, then calls
// `_merge_nodes` and `_merge_edges`; both fill a template from the module and pass it to
// `_run_batched`, whose records `count_written` adds up. For edges, a count below the number of
// rows is how missing endpoints are noticed. The constructor stores the capability, flags and
// logger and then creates the constraints, so these exist before the first write through the
// instance. Helpers and templates are mostly looked up on the Python module at call time.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer";
const ModuleHandle this_module{kModule};

namespace names {
// Part of these are also the row keys and result aliases in the statements of `init`: `id`,
// `properties`, `source` and `target` in the rows, `written` and `updated` in the results.
// Renaming one means changing the statement too.
const Name id{"id"}, type{"type"}, metadata{"metadata"}, properties{"properties"}, source{"source"}, target{"target"},
    source_id{"source_id"}, target_id{"target_id"}, source_type{"source_type"}, target_type{"target_type"},
    rows{"rows"}, written{"written"}, updated{"updated"}, logger{"logger"}, capability{"capability"},
    element_json{"element_json"}, order{"order"};
// The names with a leading underscore are methods fetched through `self`, so a subclass that
// overrides one is respected by the others.
const Name replace{"replace"}, join{"join"}, format{"format"}, append{"append"}, run_batched{"_run_batched"},
    merge_nodes{"_merge_nodes"}, merge_edges{"_merge_edges"}, use_namespaced_id{"use_namespaced_id"},
    ensure_constraint{"_ensure_constraint"}, value{"value"}, ensure_schema{"ensure_schema"};
const Name log{"log"};
}  // namespace names

using regulation::logged_call;
using regulation::result_rows;
using regulation::run_statement;

// Letters and digits are meant in the Unicode sense: "Übung_2" passes, while "A-B", "A B" and the
// empty string fail. The type test comes first because `StrChars` is used on strings only.
bool is_plain_name(nb::handle name) {
    if (!is_str(name)) return false;
    const StrChars chars(name);
    if (chars.size() == 0) return false;
    for (Py_ssize_t i = 0; i < chars.size(); ++i) {
        Py_UCS4 ch = chars[i];
        if (ch != '_' && !Py_UNICODE_ISALNUM(ch)) return false;
    }
    return true;
}

// "Chunk" becomes "`Chunk`". Labels and relationship types go into the statement text itself, so
// each has to pass through here on its way into a template.
nb::str escape_identifier(nb::handle identifier) {
    if (!is_plain_name(identifier))
        raise(PyExc_ValueError, cat("Invalid graph label or relationship type ", quoted(identifier),
                                    ": only letters, digits and underscores are allowed"));
    // A backtick is neither letter, digit nor underscore, so after the check above there is none
    // left to double; the step only completes the quoting rule.
    nb::object doubled = identifier.attr(names::replace)("`", "``");
    return nb::str(nb::str("`") + nb::str(doubled) + nb::str("`"));
}

// A label or type that decides a statement: non-empty names must be plain.
void check_name(nb::handle name) {
    // A missing name is allowed because it does not enter a statement: a node without a type gets
    // the default label, an endpoint without one is matched against all the writable labels.
    if (name.is_none() || (is_str(name) && str_length(name) == 0)) return;
    // Called for its exception alone; the quoted form is thrown away and made again when the
    // statement is filled.
    this_module.attr("_escape_identifier")(name);
}

// Each batch returns one record with its own `written`, so a group that was sent in three slices
// has three values to add. None counts as no records.
long long count_written(nb::handle result_rows_in) {
    long long total = 0;
    if (result_rows_in.is_none()) return 0;
    for (nb::handle row : result_rows_in) {
        nb::object value = get_item(row, names::written);
        // Skips null as well as 0, so a null is not passed to the integer conversion.
        if (truthy(value)) total += as_long_long(value);
    }
    return total;
}

// For the variable "a" and the type "Chunk" the result is "a:`Chunk`". Without a type it is "a:"
// and the quoted writable labels joined by "|", which matches a node that carries any one of them.
nb::str build_label_match(nb::handle variable, nb::handle node_type) {
    nb::object escape = this_module.attr("_escape_identifier");
    if (!node_type.is_none() && truthy(node_type)) return nb::str(nb::str(variable) + nb::str(":") + escape(node_type));
    nb::list quoted_labels;
    for (nb::handle label : this_module.attr("_WRITABLE_LABELS")) quoted_labels.append(escape(label));
    return nb::str(nb::str(variable) + nb::str(":") + nb::str("|").attr(names::join)(quoted_labels));
}

// The templates go through `str.format`, so a brace that belongs to Cypher is doubled in them and
// a single pair marks a field. Braces inside a filled-in value are left alone.
nb::object fill(const char *template_name, nb::handle kwargs) {
    return call(this_module.attr(template_name).attr(names::format), nb::tuple(), kwargs);
}

// ---------------------------------------------------------------- methods --

nb::list run_batched(nb::handle self, nb::handle query, nb::handle rows) {
    nb::list records;
    const Py_ssize_t n = length(rows);
    // Read from the module on each call, so a changed value counts from the next call on. It has
    // to be positive, or the offset would not move forward.
    const Py_ssize_t step = static_cast<Py_ssize_t>(as_long_long(this_module.attr("_BATCH_SIZE")));
    nb::handle mod = this_module.get();
    for (Py_ssize_t offset = 0; offset < n; offset += step) {
        nb::object batch = slice(rows, offset, offset + step);
        nb::dict params;
        params[names::rows] = batch;
        // The message gets the length of the slice and not the step, as the last slice can be
        // shorter.
        nb::object result = logged_call(
            self, [&] { return run_statement(mod, self.attr(names::capability), "query", query, params); },
            "Failed to write batch (offset=%d, size=%d) for query=%s: %s", nb::int_(offset), nb::int_(length(batch)),
            query);
        for (nb::handle record : result_rows(result)) records.append(record);
    }
    return records;
}

// Returns the number the database reports, not the number of nodes passed in. Groups are handled
// in the order in which their labels first appear.
nb::object merge_nodes(nb::handle self, nb::handle nodes) {
    nb::dict groups;
    nb::object fallback = this_module.attr("_DEFAULT_NODE_LABEL");
    for (nb::handle node : nodes) {
        nb::object type = node.attr(names::type);
        // A type of None or "" falls back to the default label, the same two cases that
        // `check_name` lets through.
        nb::object label = (!type.is_none() && truthy(type)) ? type : fallback;
        nb::dict row;
        // The row keys are the ones the node statement reads as `row.id` and `row.properties`.
        row[names::id] = node.attr(names::id);
        row[names::properties] = nb::dict(node.attr(names::metadata));
        if (!contains(groups, label)) groups[label] = nb::list();
        groups[label].attr(names::append)(row);
    }
    long long total = 0;
    nb::object run = self.attr(names::run_batched);
    // The label is part of the statement text while the rows are a parameter, so one statement can
    // serve one label only; hence the grouping above.
    for (auto [label, rows] : groups) {
        nb::dict fields;
        fields["label"] = this_module.attr("_escape_identifier")(label);
        total += count_written(run(fill("_MERGE_NODES_QUERY", fields), rows));
    }
    return nb::int_(total);
}

// An edge whose endpoint is missing causes no error: its row finds no match and drops out of the
// count. Comparing counts per group is therefore the only sign of it, and it shows how many edges
// were skipped, not which.
nb::object merge_edges(nb::handle self, nb::handle edges, nb::handle skip_log_level) {
    nb::object key_type = this_module.attr("SkippedEdgeGroupKey");
    nb::dict groups;
    for (nb::handle edge : edges) {
        // The three parts are exactly what varies in the statement text, so edges with equal keys
        // can share one statement.
        nb::object key = key_type(edge.attr(names::type), edge.attr(names::source_type), edge.attr(names::target_type));
        nb::dict row;
        row[names::source] = edge.attr(names::source_id);
        row[names::target] = edge.attr(names::target_id);
        row[names::properties] = nb::dict(edge.attr(names::metadata));
        if (!contains(groups, key)) groups[key] = nb::list();
        groups[key].attr(names::append)(row);
    }
    nb::dict skipped;
    long long total = 0;
    nb::object run = self.attr(names::run_batched);
    nb::object escape = this_module.attr("_escape_identifier");
    nb::object label_match = this_module.attr("_build_label_match");
    for (auto [key, rows] : groups) {
        nb::dict fields;
        // The letters "a" and "b" have to match the variables in `MERGE (a)-[r...]->(b)` of the
        // edge template. Key item 1 belongs to the source and item 2 to the target, which sets the
        // direction of the relationship.
        fields["source_match"] = label_match("a", item(key, 1));
        fields["target_match"] = label_match("b", item(key, 2));
        fields["relation"] = escape(item(key, 0));
        const long long written = count_written(run(fill("_MERGE_EDGES_QUERY", fields), rows));
        const long long submitted = static_cast<long long>(length(rows));
        // For 5 rows of which 2 lack a target node, the count is 3 and the group gets (2, 5).
        // Groups written in full stay out of the report.
        if (written < submitted) skipped[key] = nb::make_tuple(nb::int_(submitted - written), nb::int_(submitted));
        total += written;
    }
    // Logged once after the last group, so the numbers cover the whole call: 12 edges with 9
    // written give 3 of 12.
    if (nb::len(skipped) > 0) {
        const long long n = static_cast<long long>(length(edges));
        self.attr(names::logger)
            .attr(names::log)(skip_log_level, this_module.attr("SKIPPED_EDGES_LOG_MESSAGE"), nb::int_(n - total),
                              nb::int_(n), this_module.attr("format_skipped_edge_summary")(skipped));
    }
    return nb::int_(total);
}

// Walks both lists twice, once to check the names and once to write, so they have to be lists and
// not one-pass iterators.
nb::object upsert_subgraph(nb::handle self, nb::handle nodes, nb::handle edges, nb::handle skip_log_level) {
    // Every name is checked before anything is written.
    for (nb::handle node : nodes) check_name(node.attr(names::type));
    for (nb::handle edge : edges) {
        // Unlike the endpoint types, the relationship type has no fallback, so None and the empty
        // string are refused here as well.
        this_module.attr("_escape_identifier")(edge.attr(names::type));
        check_name(edge.attr(names::source_type));
        check_name(edge.attr(names::target_type));
    }
    // Has to come before the edges: the edge statement only matches its endpoints and does not
    // create them, so with the order reversed, edges to new nodes would be skipped.
    nb::object nodes_written = self.attr(names::merge_nodes)(nodes);
    nb::object edges_written = self.attr(names::merge_edges)(edges, skip_log_level);
    return nb::make_tuple(nodes_written, edges_written);
}

nb::object patch_chunk_payload(nb::handle self, nb::handle chunk_id, nb::handle index_name, nb::handle element_json,
                               nb::handle order) {
    nb::object match =
        this_module.attr("build_cypher_chunk_id_match")(chunk_id, index_name, self.attr(names::use_namespaced_id));
    // The condition's own parameters are extended in place with the two new values, so the
    // condition and the SET clause are served by one dict.
    nb::object params = item(match, 1);
    set_item(params, names::element_json, element_json);
    set_item(params, names::order, order);
    nb::dict fields;
    // The property names are filled into the text, since a `$` parameter can stand for a value but
    // not for the name after `c.`; the payload and the sort key themselves travel as parameters.
    fields["id_match"] = item(match, 0);
    fields["element_json_key"] = this_module.attr("CHUNK_ELEMENT_JSON_KEY");
    fields["order_key"] = this_module.attr("CHUNK_ORDER_KEY");
    nb::object query = fill("_PATCH_CHUNK_PAYLOAD_QUERY", fields);
    nb::object result = logged_call(
        self, [&] { return run_statement(this_module.get(), self.attr(names::capability), "query", query, params); },
        "Failed to patch chunk payload (chunk_id=%s, index_name=%s): %s", chunk_id, index_name);
    nb::list rows = result_rows(result);
    // The statement's bare `count` gives one row even when nothing matched, with 0 in it. A result
    // without rows, or with a null count, is brought to 0 as well.
    if (nb::len(rows) == 0) return nb::int_(0);
    nb::object updated = get_item(rows[0], names::updated);
    return updated.is_none() ? nb::object(nb::int_(0)) : updated;
}

// Can be repeated: the statement says IF NOT EXISTS, so a constraint that is already there is left
// as it is.
void ensure_constraint(nb::handle self, nb::handle label) {
    nb::dict fields;
    fields["label"] = this_module.attr("_escape_identifier")(label);
    nb::object query = fill("_ENSURE_CONSTRAINT_QUERY", fields);
    logged_call(
        self,
        [&] { return run_statement(this_module.get(), self.attr(names::capability), "query", query, nb::dict()); },
        "Failed to ensure uniqueness constraint for label=%s: %s", label);
}

void ensure_schema(nb::handle self) {
    // Fetched through `self`, so an overriding `_ensure_constraint` is used for each label.
    nb::object one = self.attr(names::ensure_constraint);
    for (nb::handle label : this_module.attr("_WRITABLE_LABELS")) one(label);
}

void init(nb::module_ &m) {
    m.doc() =
        "The Neo4j chunk subgraph writer: batched MERGE statements per label and per edge group, under "
        "per-label uniqueness constraints on `id`, and the in-place chunk payload patch.";
    m.attr("Any") = import_attr("typing", "Any");
    m.attr("logging") = import("logging");
    log::bind_logger_manager(m);
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    bind_names(m, "vorn_core.schema.graph", {"Edge", "Node"});
    bind_names(m, "vorn_datastore.data_store.neo4j.graph", {"Neo4jGraphCapability"});
    bind_names(
        m, "vorn_tavrine.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer",
        {"BaseChunkSubgraphWriter", "SKIPPED_EDGES_LOG_MESSAGE", "SkippedEdgeGroupKey", "format_skipped_edge_summary"});
    bind_names(m, "vorn_tavrine.utils.graph_namespace_utils", {"build_cypher_chunk_id_match"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"CHUNK_ELEMENT_JSON_KEY", "CHUNK_ORDER_KEY", "NodeLabel"});

    // Upper limit of rows per statement; `_run_batched` cuts longer groups into slices of this
    // size.
    m.attr("_BATCH_SIZE") = 1000;
    m.attr("_DEFAULT_NODE_LABEL") = "Node";
    nb::list labels;
    for (nb::handle member : m.attr("NodeLabel")) labels.append(member.attr(names::value));
    // The default label is added to the enum's values so that nodes without a type also get a
    // constraint and are found by the union match. A label that is missing from this tuple gets
    // neither.
    labels.append(m.attr("_DEFAULT_NODE_LABEL"));
    m.attr("_WRITABLE_LABELS") = nb::tuple(labels);
    // MERGE looks at the id alone, so writing a node again updates it and adds no second one. `+=`
    // replaces the properties named in the row and keeps the others. The doubled braces turn into
    // single ones when the template is filled.
    m.attr("_MERGE_NODES_QUERY") =
        "UNWIND $rows AS row MERGE (n:{label} {{id: row.id}}) SET n += row.properties RETURN count(n) AS written";
    // Rows are numbered so that `count(DISTINCT i)` counts rows, not matches. A union match can
    // find the same id under two labels: with 3 rows, one matched twice and one not at all, a
    // plain count gives 3 and hides the skipped edge, while the distinct count gives 2. Cypher's
    // `range` includes its upper end, hence the `- 1`.
    m.attr("_MERGE_EDGES_QUERY") =
        "UNWIND range(0, size($rows) - 1) AS i WITH i, $rows[i] AS row MATCH ({source_match} {{id: row.source}}) "
        "MATCH ({target_match} {{id: row.target}}) MERGE (a)-[r:{relation}]->(b) SET r += row.properties RETURN "
        "count(DISTINCT i) AS written";
    // A Neo4j uniqueness constraint comes with an index, which lets the MERGE and MATCH steps find
    // a node by label and id without scanning the label.
    m.attr("_ENSURE_CONSTRAINT_QUERY") = "CREATE CONSTRAINT IF NOT EXISTS FOR (n:{label}) REQUIRE n.id IS UNIQUE";
    // MATCH and SET without MERGE, so an unknown id changes nothing. The payload is not tested for
    // null as in the reader, so a chunk that has none yet can be given one.
    m.attr("_PATCH_CHUNK_PAYLOAD_QUERY") =
        "\nMATCH (c:Chunk {{index_name: $index_name}})\nWHERE {id_match}\nSET c.{element_json_key} = $element_json, "
        "c.{order_key} = $order\nRETURN count(c) AS updated\n";

    using nb::arg;
    ClassBuilder(m, "Neo4jChunkSubgraphWriter")
        .base(m.attr("BaseChunkSubgraphWriter"))
        .doc(
            "Writes regulation chunk subgraphs into Neo4j in batched MERGE statements (at most 1000 rows each), "
            "nodes by label and edges by (relation, source label, target label), under a uniqueness constraint "
            "on `id` for every writable label, made at construction.")
        .def(
            "__init__",
            [](nb::handle self, nb::handle capability, nb::handle use_namespaced_id,
               nb::handle requires_id_namespacing) {
                nb::setattr(self, "capability", capability);
                nb::setattr(self, "use_namespaced_id", use_namespaced_id);
                // Set on the instance, where it hides the false that the contract class provides.
                nb::setattr(self, "requires_id_namespacing", requires_id_namespacing);
                nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
                // Must stay last: the constraint statements use the capability and run through
                // `logged_call`, which is given this instance. An error raised here leaves the
                // caller without a writer.
                self.attr(names::ensure_schema)();
            },
            nb::sig("def __init__(self, capability: Neo4jGraphCapability, use_namespaced_id: bool = True, "
                    "requires_id_namespacing: bool = True) -> None"),
            arg("capability"), arg("use_namespaced_id") = true, arg("requires_id_namespacing") = true,
            "Keeps the capability and the two flags, then creates the uniqueness constraints.")
        .def("upsert_subgraph", &upsert_subgraph,
             nb::sig("def upsert_subgraph(self, nodes: list[Node], edges: list[Edge], skip_log_level: int = "
                     "logging.WARNING) -> tuple[int, int]"),
             arg("nodes"), arg("edges"), arg("skip_log_level") = 30,
             "Merges every node, then every edge whose two endpoints exist; gives the counts the database "
             "reports. A label or relationship type that is not a plain name is refused before anything is "
             "written.")
        .def("patch_chunk_payload", &patch_chunk_payload,
             nb::sig("def patch_chunk_payload(self, chunk_id: str, index_name: str, element_json: str, order: "
                     "typing.Any) -> int"),
             arg("chunk_id"), arg("index_name"), arg("element_json"), arg("order").none(),
             "Sets an existing Chunk node's payload and sort key (None removes it); gives how many matched, "
             "never creating one.")
        .def("ensure_schema", &ensure_schema, nb::sig("def ensure_schema(self) -> None"),
             "Creates the uniqueness constraint on `id` for every writable label, in order.")
        .def("_merge_nodes", &merge_nodes, nb::sig("def _merge_nodes(self, nodes: list[Node]) -> int"), arg("nodes"),
             "Merges the nodes label by label; gives the number written.")
        .def("_merge_edges", &merge_edges,
             nb::sig("def _merge_edges(self, edges: list[Edge], skip_log_level: int = logging.WARNING) -> int"),
             arg("edges"), arg("skip_log_level") = 30,
             "Merges the edges group by group; logs one line for the skipped ones; gives the number written.")
        .def("_ensure_constraint", &ensure_constraint, nb::sig("def _ensure_constraint(self, label: str) -> None"),
             arg("label"), "Creates the uniqueness constraint on `id` of one label unless it exists.")
        .def("_run_batched", &run_batched,
             nb::sig("def _run_batched(self, query: str, rows: list[dict[str, Any]]) -> list[dict[str, Any]]"),
             arg("query"), arg("rows"),
             "Runs the statement over consecutive slices of at most `_BATCH_SIZE` rows; gives every result record.")
        .build();

    // The methods above reach this helper through the module attribute, so it has to be registered
    // under exactly this name. `.none()` lets None get as far as the check, which then raises the
    // ValueError.
    m.def("_escape_identifier", &escape_identifier, arg("identifier").none(),
          nb::sig("def _escape_identifier(identifier: str) -> str"),
          "A label or relationship type in backticks; a name that is not plain (letters, digits, underscores) "
          "raises ValueError.");
    m.def("_count_written", &count_written, arg("result_rows").none(),
          nb::sig("def _count_written(result_rows: list[dict[str, Any]] | None) -> int"),
          "The sum of the records' \"written\" values.");
    // None has to be accepted here, since it is the case that selects the union of labels.
    m.def("_build_label_match", &build_label_match, arg("variable"), arg("node_type").none(),
          nb::sig("def _build_label_match(variable: str, node_type: str | None) -> str"),
          "The head of an endpoint pattern: the exact label, or the union of the writable labels when the type "
          "is missing.");
}

}  // namespace
}  // namespace vt::indexer::graph::regulation::chunk_write

VT_MODULE(vt::indexer::graph::regulation::chunk_write::kModule, vt::indexer::graph::regulation::chunk_write::init);
