// `validate_kg_schema`: the shape of a knowledge-graph validation schema
// ({entity type: [relation types]}) and, where the caller names them, its
// agreement with the allowed entity and relation types.
#include <set>
#include <string>

#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::indexer::graph::utils {
namespace {

// ['A', 'B']: the offending names once each, in code-point order.
std::string name_list(const std::set<std::string> &names, nb::handle originals) {
    // Names arrive sorted and unique from the set, so the message is the same on each run whatever
    // order the schema lists its types in.
    std::string out = "[";
    bool first = true;
    for (const std::string &name : names) {
        if (!first) out += ", ";
        first = false;
        // The set holds UTF-8 text, while repr needs the Python string, so the name is turned back
        // into a str and looked up in the dict filled by `offending`. A name missing from that
        // dict would raise a KeyError in place of the intended message.
        out += plain_text(nb::repr(nb::borrow(originals[str(name)])));
    }
    return out + "]";
}

// Shape comes first and membership second, because the later passes index pairs and loop over
// values without checking them again. With {"Person": ["KNOWS", "OWNS"]} and allowed relations
// ["KNOWS"], the shape passes and the last block raises a ValueError ending in ['OWNS'].
void validate_kg_schema(nb::handle schema, nb::handle allowed_entity_types, nb::handle allowed_relation_types) {
    if (!is_instance(schema, vt::import_attr("collections.abc", "Mapping")))
        raise(PyExc_TypeError, "kg_validation_schema must be a dictionary");
    if (length(schema) == 0) raise(PyExc_ValueError, "kg_validation_schema cannot be empty");
    // One list of the items serves the shape check and both membership passes.
    nb::list entries = to_list(schema.attr("items")());
    for (nb::handle pair : entries) {
        nb::object key = item(pair, 0), value = item(pair, 1);
        if (!is_str(key)) raise(PyExc_TypeError, "Entity type keys must be strings");
        // PyList_Check accepts list subclasses but not tuples or other sequences. An empty list
        // passes: an entity type may have no relations.
        if (!PyList_Check(value.ptr()))
            raise(PyExc_TypeError, cat("Relationship values must be lists, got ", plain_text(class_name(value)),
                                       " for entity '", plain_text(key), "'"));
        for (nb::handle rel : value)
            if (!is_str(rel))
                raise(PyExc_TypeError, cat("Relationship types must be strings, got ", plain_text(class_name(rel)),
                                           " in entity '", plain_text(key), "'"));
    }
    // Sorted by code point: UTF-8 byte order is code-point order.
    auto offending = [](nb::handle names, nb::handle allowed, std::set<std::string> &out, nb::dict &originals) {
        // Built once per call, which keeps each lookup cheap and lets the caller pass another
        // iterable than a list, as long as its items are hashable.
        nb::object allowed_set = vt::builtin("set")(allowed);
        for (nb::handle name : names)
            if (!contains(allowed_set, name)) {
                out.insert(to_utf8(name));
                // A repeated name overwrites its own entry, so the dict and the set stay in step.
                originals[name] = name;
            }
    };
    // Only None switches the check off. An empty list is still a list of allowed types, so it
    // rejects each entity type in the schema.
    if (!allowed_entity_types.is_none()) {
        std::set<std::string> bad;
        nb::dict originals;
        nb::list keys;
        for (nb::handle pair : entries) keys.append(item(pair, 0));
        offending(keys, allowed_entity_types, bad, originals);
        // Raising here means unknown entity types are reported before relation types are looked
        // at.
        if (!bad.empty())
            raise(PyExc_ValueError, cat("kg_validation_schema contains entity types not in allowed_entity_types: ",
                                        name_list(bad, originals)));
    }
    if (!allowed_relation_types.is_none()) {
        std::set<std::string> bad;
        nb::dict originals;
        nb::list rels;
        // Relations of all entity types are pooled, so a bad one used under two entities is named
        // once and the message does not say where it occurs.
        for (nb::handle pair : entries)
            for (nb::handle rel : item(pair, 1)) rels.append(rel);
        offending(rels, allowed_relation_types, bad, originals);
        if (!bad.empty())
            raise(PyExc_ValueError, cat("kg_validation_schema contains relation types not in allowed_relation_types: ",
                                        name_list(bad, originals)));
    }
}

void init(nb::module_ &m) {
    m.doc() = "Module for knowledge graph schema validation utilities.";
    // `.none()` lets None through the binding, so it meets the function's own "must be a
    // dictionary" TypeError.
    m.def("validate_kg_schema", &validate_kg_schema, nb::arg("kg_validation_schema").none(),
          nb::arg("allowed_entity_types").none() = nb::none(), nb::arg("allowed_relation_types").none() = nb::none(),
          nb::sig("def validate_kg_schema(kg_validation_schema: dict[str, list[str]], allowed_entity_types: "
                  "list[str] | None = None, allowed_relation_types: list[str] | None = None) -> None"),
          "Validate the knowledge graph validation schema format.\n\n"
          "The schema maps each entity type to the relation types that may start at it:\n"
          "{\"ENTITY_TYPE\": [\"REL1\", \"REL2\"], ...}. Raises TypeError for a wrong shape and ValueError\n"
          "for an empty schema or types outside the allowed lists (when given).");
}

}  // namespace
}  // namespace vt::indexer::graph::utils

VT_MODULE("vorn_tavrine.indexer.graph.utils.schema_validator", vt::indexer::graph::utils::init);
