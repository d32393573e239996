// `GraphIndexer`: the regulation graph indexer. Chunks whose metadata holds
// the generator's `nodes` and `edges` are validated, given a retrievable
// payload on their `Chunk` node, stamped with the namespace (and namespaced
// ids where the writer asks for it) and written in one writer call, after the
// subgraph they or their file wrote before is deleted. Reads, payload patches
// and deletes go through the reader and deleter strategies, each resolved on
// first use and kept after its first success.
#include <string>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::graph::regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.graph_indexer";
const ModuleHandle this_module{kModule};
constexpr long kWarning = 30, kInfo = 20;

nb::object mod() { return nb::borrow(this_module.get()); }
nb::object logger(nb::handle self) { return self.attr("logger"); }
nb::object index_name(nb::handle self) { return self.attr("index_name"); }

// `logger.exception(format, *args, error)` with the error's traceback.
template <class... Args>
void log_error(nb::handle self, const char *format, nb::handle error, Args &&...args) {
    using namespace nb::literals;
    logger(self).attr("exception")(format, std::forward<Args>(args)..., error, "exc_info"_a = error);
}

nb::object caught(const nb::python_error &e) { return nb::borrow(e.value()); }

nb::dict zero_write_counts() {
    nb::dict out;
    out["nodes_written"] = 0;
    out["edges_written"] = 0;
    out["edges_skipped"] = 0;
    return out;
}

nb::dict joined(nb::dict head, nb::handle tail) {
    head.attr("update")(tail);
    return head;
}

// A single-chunk failure: `success` false, the text, the chunk id, zero counts.
nb::dict chunk_failure(nb::handle self, nb::handle message, nb::handle chunk_id) {
    return joined(chunk_result(false, message, chunk_id), self.attr("_build_zero_write_counts")());
}

nb::object metadata_of(nb::handle element) { return get_item(element, "metadata", nb::dict()); }

// The metadata's value under `key`, or "" when it is absent, null or empty.
nb::object id_or_empty(nb::handle meta, const char *key) {
    nb::object v = meta.attr("get")(key);
    return truthy(v) ? v : nb::object(nb::str(""));
}

std::string filled(const char *constant, nb::handle chunk_id, nb::handle file_id) {
    using namespace nb::literals;
    return to_utf8(mod().attr(constant).attr("format")("chunk_id"_a = chunk_id, "file_id"_a = file_id));
}

// ------------------------------------------------------------ construction --

void init_indexer(nb::handle self, nb::handle graph_capability, nb::handle name, nb::handle use_namespaced_id,
                  nb::handle requires_id_namespacing) {
    if (name.is_none() || is_blank(name))
        raise(PyExc_ValueError, "`index_name` must be a non-empty, non-whitespace string");
    nb::object namespacing = nb::borrow(requires_id_namespacing);
    if (namespacing.is_none() && !truthy(use_namespaced_id)) namespacing = nb::bool_(false);
    // Ids written namespaced while lookups match only the raw chunk id would
    // leave chunks that nothing can find, replace or delete.
    if (!truthy(use_namespaced_id) && truthy(namespacing) &&
        is_instance(graph_capability, mod().attr("Neo4jGraphCapability")))
        raise(PyExc_ValueError,
              "use_namespaced_id=False cannot be combined with requires_id_namespacing=True: node ids would be "
              "written with the namespace prefix while chunk lookups match only the raw chunk id, so the chunks "
              "could never be read, replaced or deleted");
    nb::setattr(self, "graph_capability", graph_capability);
    nb::setattr(self, "index_name", name);
    nb::setattr(self, "use_namespaced_id", use_namespaced_id);
    nb::setattr(self, "_requires_id_namespacing", namespacing);
    nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
    nb::setattr(self, "_chunk_deleter", nb::none());
    nb::setattr(self, "_chunk_writer", nb::none());
    nb::setattr(self, "_chunk_reader", nb::none());
}

// The strategy kept in `slot`, made by the module's `factory` on first use
// from the instance's attributes `args` (read only then).
template <class... Names>
nb::object cached_strategy(nb::handle self, const char *slot, const char *factory, Names... args) {
    nb::object cached = self.attr(slot);
    if (!cached.is_none()) return cached;
    nb::object made = mod().attr(factory)(self.attr(args)...);
    nb::setattr(self, slot, made);
    return made;
}

nb::object get_chunk_deleter(nb::handle self) {
    return cached_strategy(self, "_chunk_deleter", "get_chunk_deleter", "graph_capability", "use_namespaced_id");
}

nb::object get_chunk_writer(nb::handle self) {
    return cached_strategy(self, "_chunk_writer", "get_chunk_writer", "graph_capability", "use_namespaced_id",
                           "_requires_id_namespacing");
}

nb::object get_chunk_reader(nb::handle self) {
    return cached_strategy(self, "_chunk_reader", "get_chunk_reader", "graph_capability", "use_namespaced_id");
}

nb::object id_namespace_prefix(nb::handle self) {
    nb::object writer = self.attr("_get_chunk_writer")();
    return truthy(writer.attr("requires_id_namespacing")) ? index_name(self) : nb::none();
}

// ------------------------------------------- validation, payload, stamping --

void validate_chunk(nb::handle chunk) {
    nb::object meta = metadata_of(chunk);
    if (!truthy(meta.attr("get")("chunk_id"))) raise(PyExc_ValueError, "Missing required metadata field: 'chunk_id'");
    if (!truthy(meta.attr("get")("file_id"))) raise(PyExc_ValueError, "Missing required metadata field: 'file_id'");
}

nb::object parse_graph_metadata(nb::handle chunk) {
    nb::object meta = metadata_of(chunk);
    if (!contains(meta, nb::str("nodes")) || !contains(meta, nb::str("edges"))) {
        std::string id = contains(meta, nb::str("chunk_id")) ? plain_text(subscript(meta, nb::str("chunk_id")))
                                                             : std::string("unknown");
        raise(PyExc_ValueError,
              cat("Chunk is missing 'nodes' or 'edges' metadata. Ensure IDRegulationGraphDataGenerator ran before "
                  "indexing. chunk_id=",
                  id));
    }
    return meta;
}

nb::object resolve_chunk_order(nb::handle meta) {
    nb::object index = meta.attr("get")("chunk_index");
    if (!index.is_none()) return index;
    return meta.attr("get")("order");
}

// The retrievable payload: {"text", "structure", "metadata"} as JSON text,
// members in insertion order, non-ASCII written as itself.
std::string payload_json(nb::handle text, nb::handle structure, nb::handle metadata) {
    nb::dict payload;
    payload["text"] = text;
    payload["structure"] = structure;
    payload["metadata"] = metadata;
    json::DumpOptions options;
    options.ensure_ascii = false;
    return json::dumps(payload, options);
}

void augment_chunk_node(nb::handle element, nb::handle meta) {
    nb::object chunk_label = mod().attr("NodeLabel").attr("CHUNK");
    nb::object chunk_node;
    for (nb::handle node : meta.attr("get")("nodes", nb::list())) {
        if (equal(node.attr("get")("type"), chunk_label)) {
            chunk_node = nb::borrow(node);
            break;
        }
    }
    if (!chunk_node.is_valid()) return;
    nb::str props_key("properties");
    if (!contains(chunk_node, props_key)) chunk_node[props_key] = nb::dict();
    nb::object props = subscript(chunk_node, props_key);
    nb::object json_key = mod().attr("CHUNK_ELEMENT_JSON_KEY"), order_key = mod().attr("CHUNK_ORDER_KEY");
    props.attr("pop")(json_key, nb::none());
    nb::object previous = props.attr("pop")(order_key, nb::none());
    nb::object text = subscript(element, nb::str("text"));
    nb::object structure = get_item(element, "structure", mod().attr("UNCATEGORIZED_TEXT"));
    props[json_key] = str(payload_json(text, structure, meta));
    nb::object order = mod().attr("GraphIndexer").attr("_resolve_chunk_order")(meta);
    if (order.is_none()) order = previous;
    if (!order.is_none()) props[order_key] = order;
}

nb::object validate_and_parse(nb::handle self, nb::handle element) {
    self.attr("_validate_chunk")(element);
    nb::object meta = self.attr("_parse_graph_metadata")(element);
    self.attr("_augment_chunk_node")(element, meta);
    return meta;
}

nb::object dict_to_node(nb::handle d) {
    using namespace nb::literals;
    nb::object id = subscript(d, nb::str("id"));
    nb::object type = d.attr("get")("type");
    if (!truthy(type)) type = nb::str("Node");
    nb::dict metadata;
    nb::object props = d.attr("get")("properties");
    if (!props.is_none()) metadata.attr("update")(props);
    return mod().attr("Node")("id"_a = id, "type"_a = type, "metadata"_a = metadata);
}

nb::object dict_to_edge(nb::handle d) {
    using namespace nb::literals;
    nb::object type = subscript(d, nb::str("type"));
    nb::object source = subscript(d, nb::str("source"));
    nb::object target = subscript(d, nb::str("target"));
    nb::dict metadata;
    nb::object props = d.attr("get")("properties");
    if (!props.is_none()) metadata.attr("update")(props);
    return mod().attr("Edge")("type"_a = type, "source_id"_a = source, "target_id"_a = target,
                              "source_type"_a = d.attr("get")("source_type"),
                              "target_type"_a = d.attr("get")("target_type"), "metadata"_a = metadata);
}

// One record per mapping of `meta[key]`: a namespaced copy whose properties
// carry the indexer's `index_name`; the caller's mappings stay as they are.
nb::list stamp(nb::handle self, nb::handle meta, const char *key, const char *builder, const char *convert) {
    nb::object prefix = self.attr("_id_namespace_prefix")();
    nb::object build = mod().attr(builder);
    nb::object to_record = self.attr(convert);
    nb::object name = index_name(self);
    nb::list out;
    nb::str props_key("properties");
    for (nb::handle mapping : meta.attr("get")(key, nb::list())) {
        nb::object copy = build(mapping, prefix);
        nb::dict props;
        nb::object old = copy.attr("get")(props_key);
        if (!old.is_none()) props.attr("update")(old);
        props["index_name"] = name;
        copy[props_key] = props;
        out.append(to_record(copy));
    }
    return out;
}

nb::list stamp_nodes(nb::handle self, nb::handle meta) {
    return stamp(self, meta, "nodes", "build_namespaced_node_dict", "_dict_to_node");
}
nb::list stamp_edges(nb::handle self, nb::handle meta) {
    return stamp(self, meta, "edges", "build_namespaced_edge_dict", "_dict_to_edge");
}

nb::dict write_subgraph(nb::handle self, nb::handle nodes, nb::handle edges, nb::handle skip_log_level) {
    using namespace nb::literals;
    nb::object writer = self.attr("_get_chunk_writer")();
    nb::object result = writer.attr("upsert_subgraph")(nodes, edges, "skip_log_level"_a = skip_log_level);
    if (!nb::isinstance<nb::tuple>(result) || length(result) != 2)
        raise(PyExc_TypeError,
              cat("upsert_subgraph must return (nodes written, edges written), got ", plain_text(nb::repr(result))));
    nb::object written_nodes = item(result, 0), written_edges = item(result, 1);
    nb::dict out;
    out["nodes_written"] = written_nodes;
    out["edges_written"] = written_edges;
    out["edges_skipped"] = nb::int_(length(edges)) - written_edges;
    return out;
}

// ------------------------------------------------------------------ writes --

nb::dict build_index_error(nb::handle self, nb::handle exc, nb::handle element_count) {
    log_error(self, "Failed to index %d chunk(s) into index_name=%s: %s", exc, element_count, index_name(self));
    nb::dict out = write_result(false, nb::str(exc), nb::int_(0));
    return joined(out, zero_write_counts());
}

void delete_existing_subgraphs(nb::handle self, nb::handle chunk_ids) {
    nb::object deleter = self.attr("_get_chunk_deleter")();
    try {
        nb::object counts = deleter.attr("delete_chunks_subgraph")(chunk_ids, index_name(self));
        log_args(logger(self), "info", "Replaced %d existing chunk subgraph(s): removed %d nodes, %d edges.",
                 item(counts, 2), item(counts, 0), item(counts, 1));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log_error(self, "Failed to delete existing subgraph(s) for %d chunk(s): %s", caught(e),
                  nb::int_(length(chunk_ids)));
        throw;
    }
}

void delete_via_file_id(nb::handle self, nb::handle file_id) {
    nb::object result = self.attr("delete_file_chunks")(file_id);
    if (!truthy(subscript(result, nb::str("success"))))
        raise(PyExc_RuntimeError, plain_text(subscript(result, nb::str("error_message"))));
}

nb::dict upsert_elements(nb::handle self, nb::handle elements, nb::handle metadata) {
    try {
        nb::list nodes, edges;
        for (nb::handle meta : metadata) nodes.attr("extend")(self.attr("_stamp_nodes")(meta));
        for (nb::handle meta : metadata) edges.attr("extend")(self.attr("_stamp_edges")(meta));
        nb::object counts = self.attr("_write_subgraph")(nodes, edges);
        return joined(write_result(true, nb::str(""), nb::int_(length(elements))), counts);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object err = caught(e);
        nb::dict out = nb::cast<nb::dict>(self.attr("_build_index_error")(err, nb::int_(length(elements))));
        // The delete step ran before the write: say that what was stored is gone.
        out["error_message"] =
            str(cat(plain_text(out["error_message"]),
                    " (the chunks' earlier subgraph was already deleted and the new one may be partly written; "
                    "index them again)"));
        return out;
    }
}

nb::object delete_then_upsert(nb::handle self, nb::handle elements, nb::handle delete_fn) {
    nb::list metadata;
    try {
        for (nb::handle element : elements) metadata.append(self.attr("_validate_and_parse")(element));
        delete_fn(metadata);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return self.attr("_build_index_error")(caught(e), nb::int_(length(elements)));
    }
    return self.attr("_upsert_elements")(elements, metadata);
}

nb::object index_elements(nb::handle self, nb::handle elements) {
    nb::object owner = nb::borrow(self);
    nb::object step = nb::cpp_function([owner](nb::handle metadata) {
        nb::list ids;
        for (nb::handle meta : metadata) ids.append(subscript(meta, nb::str("chunk_id")));
        owner.attr("_delete_existing_subgraphs")(ids);
    });
    return self.attr("_delete_then_upsert")(elements, step);
}

nb::object index_chunks(nb::handle self, nb::handle elements, nb::kwargs) {
    log_args(logger(self), "info", "Indexing %d chunks.", nb::int_(length(elements)));
    return self.attr("_index_elements")(elements);
}

std::string ownership_message(nb::handle file_id, nb::list mismatched) {
    const long limit = nb::cast<long>(mod().attr("_MAX_LOGGED_MISMATCHED_CHUNK_IDS"));
    const Py_ssize_t n = PyList_GET_SIZE(mismatched.ptr());
    std::string listed = "[";
    for (Py_ssize_t i = 0; i < n && i < limit; ++i) {
        if (i) listed += ", ";
        listed += plain_text(nb::repr(mismatched[i]));
    }
    listed += "]";
    std::string out =
        cat("All chunks must have file_id=", plain_text(nb::repr(file_id)), "; mismatched chunk_ids: ", listed);
    if (n > limit) out += cat(" (+", std::to_string(n - limit), " more)");
    return out;
}

nb::object index_file_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs) {
    log_args(logger(self), "info", "Indexing %d chunks for file_id=%s.", nb::int_(length(elements)), file_id);
    nb::object owner = nb::borrow(self), file = nb::borrow(file_id);
    nb::object delete_for_file = nb::cpp_function([owner, file](nb::handle metadata) {
        nb::list mismatched;
        for (nb::handle meta : metadata)
            if (!equal(subscript(meta, nb::str("file_id")), file))
                mismatched.append(subscript(meta, nb::str("chunk_id")));
        if (PyList_GET_SIZE(mismatched.ptr()) == 0) {
            owner.attr("_delete_via_file_id")(file);
            return;
        }
        raise(PyExc_ValueError, ownership_message(file, mismatched));
    });
    return self.attr("_delete_then_upsert")(elements, delete_for_file);
}

nb::object upsert_chunk(nb::handle self, nb::handle chunk_id, nb::handle meta, nb::handle skip_log_level) {
    nb::object nodes = self.attr("_stamp_nodes")(meta);
    nb::object edges = self.attr("_stamp_edges")(meta);
    nb::object counts = self.attr("_write_subgraph")(nodes, edges, skip_log_level);
    return joined(chunk_result(true, nb::str(""), chunk_id), counts);
}

nb::object index_chunk(nb::handle self, nb::handle element, nb::kwargs) {
    nb::object chunk_id = id_or_empty(metadata_of(element), "chunk_id");
    try {
        nb::object meta = self.attr("_validate_and_parse")(element);
        nb::list ids;
        ids.append(chunk_id);
        self.attr("_delete_existing_subgraphs")(ids);
        return self.attr("_upsert_chunk")(chunk_id, meta, nb::int_(kInfo));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object err = caught(e);
        log_error(self, "Failed to index chunk: %s", err);
        return chunk_failure(self, nb::str(err), chunk_id);
    }
}

// ----------------------------------------------------------------- deletes --

nb::dict delete_counts(nb::handle counts) {
    nb::dict out;
    out["nodes_deleted"] = counts.is_none() ? nb::object(nb::int_(0)) : item(counts, 0);
    out["edges_deleted"] = counts.is_none() ? nb::object(nb::int_(0)) : item(counts, 1);
    out["chunks_deleted"] = counts.is_none() ? nb::object(nb::int_(0)) : item(counts, 2);
    return out;
}

nb::dict delete_chunk(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::kwargs) {
    try {
        nb::object deleter = self.attr("_get_chunk_deleter")();
        nb::object counts = deleter.attr("delete_chunk_subgraph")(chunk_id, index_name(self));
        log_args(logger(self), "info", "Deleted chunk_id=%s (%d nodes, %d edges).", chunk_id, item(counts, 0),
                 item(counts, 1));
        return joined(chunk_result(true, nb::str(""), chunk_id), delete_counts(counts));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object err = caught(e);
        log_error(self, "Failed to delete chunk with chunk_id=%s: %s", err, chunk_id);
        return joined(chunk_result(false, nb::str(err), chunk_id), delete_counts(nb::none()));
    }
}

nb::dict delete_file_chunks(nb::handle self, nb::handle file_id, nb::kwargs) {
    auto head = [&](bool ok, nb::handle message) {
        nb::dict out = status(ok, message);
        out["file_id"] = file_id;
        return out;
    };
    try {
        nb::object deleter = self.attr("_get_chunk_deleter")();
        nb::object counts = deleter.attr("delete_file_subgraph")(file_id, index_name(self));
        log_args(logger(self), "info", "Deleted file_id=%s: removed %d chunk(s), %d nodes, %d edges.", file_id,
                 item(counts, 2), item(counts, 0), item(counts, 1));
        return joined(head(true, nb::str("")), delete_counts(counts));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object err = caught(e);
        log_error(self, "Failed to delete file chunks for file_id=%s: %s", err, file_id);
        return joined(head(false, nb::str(err)), delete_counts(nb::none()));
    }
}

// ------------------------------------------------------ reads and updates --

nb::object get_chunk(nb::handle self, nb::handle chunk_id, nb::handle, nb::kwargs) {
    nb::object result;
    try {
        result = self.attr("_get_chunk_reader")().attr("get_chunk")(chunk_id, index_name(self));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log_error(self, "Failed to fetch chunk_id=%s: %s", caught(e), chunk_id);
        throw;
    }
    if (result.is_none()) log_args(logger(self), "info", "No retrievable chunk found for chunk_id=%s.", chunk_id);
    return result;
}

nb::object get_file_chunks(nb::handle self, nb::handle file_id, nb::handle page, nb::handle size, nb::kwargs) {
    if (compare(size, nb::int_(0), Py_LE)) raise(PyExc_ValueError, "size must be greater than 0");
    if (compare(page, nb::int_(0), Py_LT)) raise(PyExc_ValueError, "page must be greater than or equal to 0");
    nb::object result;
    try {
        result = self.attr("_get_chunk_reader")().attr("get_file_chunks")(file_id, index_name(self), page, size);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log_error(self, "Failed to fetch chunks for file_id=%s (page=%d, size=%d): %s", caught(e), file_id, page, size);
        throw;
    }
    log_args(logger(self), "info", "Fetched %d/%d chunks for file_id=%s (page=%d, size=%d).",
             nb::int_(length(subscript(result, nb::str("chunks")))),
             subscript(subscript(result, nb::str("pagination")), nb::str("total_chunks")), file_id, page, size);
    return result;
}

nb::object update_chunk(nb::handle self, nb::handle element, nb::kwargs) {
    nb::object meta0 = metadata_of(element);
    nb::object chunk_id = id_or_empty(meta0, "chunk_id"), file_id = id_or_empty(meta0, "file_id");
    auto failed = [&](const nb::python_error &e) {
        nb::object err = caught(e);
        log_error(self, "Failed to update chunk with chunk_id=%s: %s", err, chunk_id);
        return chunk_failure(self, nb::str(err), chunk_id);
    };
    nb::object meta;
    try {
        meta = self.attr("_validate_and_parse")(element);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return failed(e);
    }
    nb::object deleted = self.attr("delete_chunk")(chunk_id, file_id);
    if (!truthy(subscript(deleted, nb::str("success"))))
        return chunk_failure(self, subscript(deleted, nb::str("error_message")), chunk_id);
    if (equal(subscript(deleted, nb::str("chunks_deleted")), nb::int_(0)))
        return chunk_failure(self, str(filled("_CHUNK_NOT_FOUND_MSG", chunk_id, file_id)), chunk_id);
    try {
        return self.attr("_upsert_chunk")(chunk_id, meta, nb::int_(kInfo));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return failed(e);
    }
}

// The not-found or legacy failure for a chunk the reader has no payload of.
nb::dict missing_payload(nb::handle self, nb::handle chunk_id, nb::handle file_id) {
    nb::object deleter = self.attr("_get_chunk_deleter")();
    bool exists = truthy(deleter.attr("check_chunk_exists")(chunk_id, index_name(self)));
    return chunk_failure(self, str(filled(exists ? "_LEGACY_CHUNK_MSG" : "_CHUNK_NOT_FOUND_MSG", chunk_id, file_id)),
                         chunk_id);
}

// The stored metadata with the patch laid over it, one level deep.
nb::dict merged_metadata(nb::handle current, nb::handle patch) {
    nb::dict merged;
    nb::object stored = get_item(current, "metadata");
    if (!stored.is_none()) merged.attr("update")(stored);
    merged.attr("update")(patch);
    return merged;
}

nb::object patch_chunk_payload(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::handle metadata) {
    try {
        nb::object current = self.attr("_get_chunk_reader")().attr("get_chunk")(chunk_id, index_name(self));
        if (current.is_none()) return missing_payload(self, chunk_id, file_id);
        nb::object identity = mod().attr("_CHUNK_IDENTITY_METADATA_KEYS");
        nb::dict patch;
        for (nb::handle pair : metadata.attr("items")()) {
            nb::object key = item(pair, 0);
            if (!contains(identity, key)) patch[key] = item(pair, 1);
        }
        if (PyDict_GET_SIZE(patch.ptr()) == 0)
            return joined(chunk_result(true, nb::str(""), chunk_id), self.attr("_build_zero_write_counts")());
        nb::dict merged = merged_metadata(current, patch);
        nb::object text = subscript(current, nb::str("text"));
        nb::object structure = get_item(current, "structure", mod().attr("UNCATEGORIZED_TEXT"));
        nb::str element_json = str(payload_json(text, structure, merged));
        nb::object order = mod().attr("GraphIndexer").attr("_resolve_chunk_order")(merged);
        nb::object matched = self.attr("_get_chunk_writer")().attr("patch_chunk_payload")(chunk_id, index_name(self),
                                                                                          element_json, order);
        if (equal(matched, nb::int_(0)))
            return chunk_failure(self, str(filled("_CHUNK_NOT_FOUND_MSG", chunk_id, file_id)), chunk_id);
        log_args(logger(self), "info", "Refreshed retrievable payload for chunk_id=%s after metadata-only patch.",
                 chunk_id);
        return joined(chunk_result(true, nb::str(""), chunk_id), self.attr("_build_zero_write_counts")());
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object err = caught(e);
        log_error(self, "Failed to patch chunk payload for chunk_id=%s: %s", err, chunk_id);
        return chunk_failure(self, nb::str(err), chunk_id);
    }
}

nb::object update_chunk_metadata(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::handle metadata,
                                 nb::kwargs) {
    bool graph = false;
    for (nb::handle key : mod().attr("_GRAPH_METADATA_KEYS")) graph = graph || contains(metadata, key);
    if (!graph) return self.attr("_patch_chunk_payload")(chunk_id, file_id, metadata);
    // The graph path rebuilds the chunk from its stored payload with the
    // patch merged over it: the stored text, structure and other keys stay.
    nb::object current = self.attr("_get_chunk_reader")().attr("get_chunk")(chunk_id, index_name(self));
    if (current.is_none()) return missing_payload(self, chunk_id, file_id);
    nb::dict merged = merged_metadata(current, metadata);
    merged["chunk_id"] = chunk_id;
    merged["file_id"] = file_id;
    nb::dict element;
    element["text"] = subscript(current, nb::str("text"));
    element["structure"] = get_item(current, "structure", mod().attr("UNCATEGORIZED_TEXT"));
    element["metadata"] = merged;
    return self.attr("update_chunk")(element);
}

// ------------------------------------------------------------------ module --

void init(nb::module_ &m) {
    using nb::arg;
    m.attr("logging") = vt::import("logging");
    bind_names(m, "vorn_core.schema.graph", {"Edge", "Node"});
    bind_names(m, "vorn_datastore.core.capabilities.graph_capability", {"BaseGraphCapability"});
    bind_names(m, "vorn_datastore.data_store.neo4j.graph", {"Neo4jGraphCapability"});
    bind_names(m, "vorn_tavrine.indexer.base_indexer", {"BaseIndexer"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_deletion", {"BaseChunkSubgraphDeleter"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory", {"get_chunk_deleter"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_retrieval", {"BaseChunkReader"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory", {"get_chunk_reader"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_write", {"BaseChunkSubgraphWriter"});
    bind_names(m, "vorn_tavrine.indexer.graph.regulation.chunk_write.chunk_writer_factory", {"get_chunk_writer"});
    bind_names(m, "vorn_tavrine.model.element", {"UNCATEGORIZED_TEXT"});
    bind_names(m, "vorn_tavrine.utils.graph_namespace_utils",
               {"build_namespaced_edge_dict", "build_namespaced_node_dict"});
    bind_names(m, "vorn_tavrine.utils.id_regulation_constants",
               {"CHUNK_ELEMENT_JSON_KEY", "CHUNK_ORDER_KEY", "NodeLabel"});
    log::bind_logger_manager(m);

    m.attr("_CHUNK_NOT_FOUND_MSG") = "Chunk not found for chunk_id '{chunk_id}' and file_id '{file_id}'";
    m.attr("_LEGACY_CHUNK_MSG") =
        "Chunk '{chunk_id}' (file_id '{file_id}') exists but has no retrievable payload; it was indexed before chunk "
        "retrieval was supported. Re-index it or replace it via update_chunk to upgrade it.";
    nb::object frozenset = vt::builtin("frozenset");
    m.attr("_GRAPH_METADATA_KEYS") = frozenset(nb::make_tuple("nodes", "edges"));
    m.attr("_CHUNK_IDENTITY_METADATA_KEYS") = frozenset(nb::make_tuple("chunk_id", "file_id"));
    m.attr("_MAX_LOGGED_MISMATCHED_CHUNK_IDS") = 10;

    ClassBuilder(m, "GraphIndexer")
        .base(m.attr("BaseIndexer"))
        .doc(
            "Indexes regulation chunks, whose metadata carries the graph data generator's `nodes` and\n"
            "`edges`, into a graph store shared by several namespaces.\n\n"
            "Every write validates all its chunks first, then deletes the subgraph the chunks (or, for\n"
            "`index_file_chunks`, the whole file) wrote before, then upserts the nodes and edges in one\n"
            "writer call; each chunk's `Chunk` node carries the chunk itself (`element_json`) and its sort\n"
            "key (`order`), from which the reads return it. Every node and edge carries `index_name`;\n"
            "where the writer asks for it, node ids are written as \"{index_name}:{id}\". The writer,\n"
            "deleter and reader are resolved when first needed and kept after their first success; the\n"
            "deleter and reader exist for a Neo4jGraphCapability only. Writes, deletes and updates report\n"
            "failures in their result; reads raise them.")
        .def("__init__", &init_indexer,
             nb::sig("def __init__(self, graph_capability: BaseGraphCapability, index_name: str, "
                     "use_namespaced_id: bool = True, requires_id_namespacing: bool | None = None) -> None"),
             arg("graph_capability"), arg("index_name").none(), arg("use_namespaced_id") = true,
             arg("requires_id_namespacing").none() = nb::none(),
             "`index_name` is the namespace (not blank); `use_namespaced_id` makes chunk lookups also match "
             "\"{index_name}:{chunk_id}\"; `requires_id_namespacing` overrides the writer's own choice of "
             "namespaced node ids (False when `use_namespaced_id` is False and it is not given). "
             "`use_namespaced_id=False` with `requires_id_namespacing=True` on Neo4j is refused: such chunks "
             "could not be found again.")
        .def("index_file_chunks", &index_file_chunks, nb::sig(sig::index_file_chunks), arg("elements"), arg("file_id"),
             arg("kwargs"),
             "Replaces the file's subgraph by the chunks' (all must carry `file_id`); with the write counts.")
        .def("index_chunks", &index_chunks, nb::sig(sig::index_chunks), arg("elements"), arg("kwargs"),
             "Replaces each chunk's subgraph by its new one; with the write counts.")
        .def("index_chunk", &index_chunk, nb::sig(sig::index_chunk), arg("element"), arg("kwargs"),
             "Replaces one chunk's subgraph; with `chunk_id` and the write counts.")
        .def("get_file_chunks", &get_file_chunks, nb::sig(sig::get_file_chunks), arg("file_id"), arg("page") = 0,
             arg("size") = 20, arg("kwargs"),
             "Page `page` (from 0) of the file's retrievable chunks, `size` per page, by `order`.")
        .def("delete_file_chunks", &delete_file_chunks, nb::sig(sig::delete_file_chunks), arg("file_id"), arg("kwargs"),
             "Deletes the file's chunks and what only they mention; with the counts.")
        .def("get_chunk", &get_chunk, nb::sig(sig::get_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
             "The chunk's stored payload, or None (`file_id` is not used).")
        .def("update_chunk", &update_chunk, nb::sig(sig::update_chunk), arg("element"), arg("kwargs"),
             "Replaces a stored chunk's subgraph; fails when it has no Chunk node.")
        .def("update_chunk_metadata", &update_chunk_metadata, nb::sig(sig::update_chunk_metadata), arg("chunk_id"),
             arg("file_id"), arg("metadata"), arg("kwargs"),
             "Merges the keys over the stored metadata: in place on the payload, or, when they name `nodes` or "
             "`edges`, by rebuilding the chunk's subgraph.")
        .def("_patch_chunk_payload", &patch_chunk_payload, arg("chunk_id"), arg("file_id"), arg("metadata"))
        .def("delete_chunk", &delete_chunk,
             nb::sig("def delete_chunk(self, chunk_id: str, file_id: str = '', **kwargs: typing.Any) -> dict[str, "
                     "typing.Any]"),
             arg("chunk_id"), arg("file_id") = "", arg("kwargs"),
             "Deletes the chunk's Chunk node, its owned edges and what only it mentions; with the counts.")
        .def("_get_chunk_deleter", &get_chunk_deleter)
        .def("_get_chunk_writer", &get_chunk_writer)
        .def("_get_chunk_reader", &get_chunk_reader)
        .def("_delete_existing_subgraphs", &delete_existing_subgraphs, arg("chunk_ids"))
        .def("_delete_via_file_id", &delete_via_file_id, arg("file_id"))
        .def("_delete_then_upsert", &delete_then_upsert, arg("elements"), arg("delete_fn"))
        .def("_index_elements", &index_elements, arg("elements"))
        .def("_upsert_elements", &upsert_elements, arg("elements"), arg("metadata"))
        .def("_build_index_error", &build_index_error, arg("exc"), arg("element_count"))
        .def_static("_build_zero_write_counts", &zero_write_counts)
        .def("_validate_and_parse", &validate_and_parse, arg("element"))
        .def("_upsert_chunk", &upsert_chunk, arg("chunk_id"), arg("meta"), arg("skip_log_level") = kWarning)
        .def("_write_subgraph", &write_subgraph, arg("nodes"), arg("edges"), arg("skip_log_level") = kWarning)
        .def("_id_namespace_prefix", &id_namespace_prefix)
        .def("_stamp_nodes", &stamp_nodes, arg("meta"))
        .def("_stamp_edges", &stamp_edges, arg("meta"))
        .def_static("_parse_graph_metadata", &parse_graph_metadata, arg("chunk"))
        .def_static("_resolve_chunk_order", &resolve_chunk_order, arg("meta"))
        .def_static("_augment_chunk_node", &augment_chunk_node, arg("element"), arg("meta"))
        .def_static("_validate_chunk", &validate_chunk, arg("chunk"))
        .def_static("_dict_to_node", &dict_to_node, arg("node_dict"))
        .def_static("_dict_to_edge", &dict_to_edge, arg("edge_dict"))
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph::regulation

VT_MODULE(vt::indexer::graph::regulation::kModule, vt::indexer::graph::regulation::init);
