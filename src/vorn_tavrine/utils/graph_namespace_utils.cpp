// Graph namespace identifiers: the namespaced form "{index_name}:{raw_id}" of
// node ids, namespaced copies of generator node and edge mappings, and the
// Cypher predicate (with its bind parameters) that finds a `Chunk` node by
// its raw and, optionally, its namespaced id. Pure functions: nothing here
// touches a store or changes its arguments.
#include <string>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::utils {
namespace {

// Ids gain their index prefix here, and every namespaced value comes from one helper that leaves
// already prefixed ids alone. The node and edge builders copy the caller's mapping first and
// overwrite ids only in the copy. The chunk matcher pairs a Cypher condition with the values for
// its parameters. The separator, the property list and the condition texts are read from the
// Python module inside the functions, so init must have set them before the first call.
constexpr const char *kModule = "vorn_tavrine.utils.graph_namespace_utils";
const ModuleHandle this_module{kModule};

namespace names {
// The last three names serve as bind parameter keys and must stay equal to the `$chunk_id` and
// `$namespaced_chunk_id` placeholders in the condition texts that init sets.
const Name id{"id"}, source{"source"}, target{"target"}, properties{"properties"}, chunk_id{"chunk_id"},
    index_name{"index_name"}, namespaced_chunk_id{"namespaced_chunk_id"};
}  // namespace names

nb::object build_namespaced_id(nb::handle raw_id, nb::handle index_name) {
    // Only None switches namespacing off. An empty index name still yields the prefix ":", so "42"
    // would become ":42".
    if (index_name.is_none()) return nb::borrow(raw_id);
    nb::object separator = this_module.attr("_NAMESPACE_SEPARATOR");
    nb::object prefix = nb::str(index_name) + nb::str(separator);
    // This test makes the function idempotent: with index "docs", "42" becomes "docs:42", and a
    // second call returns "docs:42" as it is. Only this index's prefix counts, so "a:7" under
    // index "b" becomes "b:a:7". The id must be a string by this point, since its own `startswith`
    // is called.
    if (truthy(raw_id.attr("startswith")(prefix))) return nb::borrow(raw_id);
    return prefix + nb::str(raw_id);
}

nb::object build_namespaced_node_dict(nb::handle node_dict, nb::handle index_name) {
    nb::object namespaced = build_namespaced_id(subscript(node_dict, names::id), index_name);
    nb::dict result;
    // The copy is shallow: nested values are still the caller's objects, so they must be replaced
    // and never edited in place.
    for (auto [key, value] : nb::cast<nb::dict>(node_dict)) result[key] = value;
    result[names::id] = namespaced;
    nb::object props = get_item(node_dict, names::properties);
    // Without properties to rewrite, the copy goes back with only its top-level id changed.
    if (!truthy(props)) return result;
    nb::dict replaced;
    bool found = false;
    // Replacements are collected apart from `props`, which belongs to the caller. Keys that are
    // absent are skipped and not added.
    for (nb::handle key : this_module.attr("_ID_REFERENCE_PROPERTIES")) {
        if (!contains(props, key)) continue;
        replaced[key] = build_namespaced_id(subscript(props, key), index_name);
        found = true;
    }
    if (!found) return result;
    nb::dict new_props;
    // Walking the original properties keeps their key order. With index "docs", {"chunk_id": "7",
    // "id": "7"} becomes {"chunk_id": "7", "id": "docs:7"}.
    for (nb::handle key : props) new_props[key] = contains(replaced, key) ? replaced[key] : subscript(props, key);
    result[names::properties] = new_props;
    return result;
}

nb::object build_namespaced_edge_dict(nb::handle edge_dict, nb::handle index_name) {
    // Each end is prefixed on its own, so an edge may arrive with one end already namespaced and
    // still come out consistent.
    nb::object source = build_namespaced_id(subscript(edge_dict, names::source), index_name);
    nb::object target = build_namespaced_id(subscript(edge_dict, names::target), index_name);
    nb::dict result;
    for (auto [key, value] : nb::cast<nb::dict>(edge_dict)) result[key] = value;
    result[names::source] = source;
    result[names::target] = target;
    return result;
}

nb::object build_cypher_chunk_id_match(nb::handle chunk_id, nb::handle index_name, bool use_namespaced_id) {
    nb::dict params;
    params[names::chunk_id] = chunk_id;
    // The index name is bound in both modes although neither condition text mentions it, which
    // leaves `$index_name` available to the surrounding query.
    params[names::index_name] = index_name;
    if (!use_namespaced_id) return nb::make_tuple(this_module.attr("_CYPHER_RAW_ID_MATCH"), params);
    // This call goes through the module attribute, so a replacement set from Python takes effect
    // here, while the node and edge builders call the C++ function directly. With a None index
    // both parameters hold the raw id.
    params[names::namespaced_chunk_id] = this_module.attr("build_namespaced_id")(chunk_id, index_name);
    return nb::make_tuple(this_module.attr("_CYPHER_DUAL_ID_MATCH"), params);
}

void init(nb::module_ &m) {
    m.doc() =
        "Graph namespace identifiers: namespaced node ids and mappings, and the Cypher predicate that finds "
        "a Chunk node by its raw or namespaced id.";
    m.attr("Any") = import_attr("typing", "Any");
    m.attr("_NAMESPACE_SEPARATOR") = ":";
    // A property added to this tuple is namespaced in every node that carries it.
    m.attr("_ID_REFERENCE_PROPERTIES") = nb::make_tuple("id", "article_id");
    m.attr("_CYPHER_RAW_ID_MATCH") = "(c.id = $chunk_id)";
    // Both texts expect the surrounding query to bind the node as `c`.
    m.attr("_CYPHER_DUAL_ID_MATCH") = "(c.id = $namespaced_chunk_id OR c.id = $chunk_id)";
    m.def("build_namespaced_id", &build_namespaced_id, nb::arg("raw_id").none(), nb::arg("index_name").none(),
          nb::sig("def build_namespaced_id(raw_id: str, index_name: str | None) -> str"),
          "`raw_id` prefixed with `index_name` and \":\"; unchanged when `index_name` is None or the id "
          "already carries that prefix.");
    m.def("build_namespaced_node_dict", &build_namespaced_node_dict, nb::arg("node_dict"), nb::arg("index_name").none(),
          nb::sig("def build_namespaced_node_dict(node_dict: dict[str, Any], index_name: str | None) -> "
                  "dict[str, Any]"),
          "A copy of a generator node mapping whose id, and `id` and `article_id` properties, are namespaced; "
          "`chunk_id` stays raw.");
    m.def("build_namespaced_edge_dict", &build_namespaced_edge_dict, nb::arg("edge_dict"), nb::arg("index_name").none(),
          nb::sig("def build_namespaced_edge_dict(edge_dict: dict[str, Any], index_name: str | None) -> "
                  "dict[str, Any]"),
          "A copy of a generator edge mapping whose `source` and `target` are namespaced.");
    m.def("build_cypher_chunk_id_match", &build_cypher_chunk_id_match, nb::arg("chunk_id").none(),
          nb::arg("index_name").none(), nb::arg("use_namespaced_id") = true,
          nb::sig("def build_cypher_chunk_id_match(chunk_id: str, index_name: str, use_namespaced_id: bool = True) "
                  "-> tuple[str, dict[str, Any]]"),
          "The predicate on `c.id` that finds a Chunk node by its raw id (and, when `use_namespaced_id`, its "
          "namespaced id), with its bind parameters.");
}

}  // namespace
}  // namespace vt::utils

VT_MODULE(vt::utils::kModule, vt::utils::init);
