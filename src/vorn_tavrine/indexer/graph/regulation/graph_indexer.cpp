// `GraphIndexer`: the regulation graph indexer. Chunks whose metadata holds
// the generator's `nodes` and `edges` are validated, given a retrievable
// payload on their `Chunk` node, stamped with the namespace (and namespaced
// ids where the writer asks for it) and written in one writer call, after the
// subgraph they or their file wrote before is deleted. A chunk id that
// another file's Chunk node holds is refused before anything is deleted or
// written, where the store can tell (a host's deleter over a store other
// than Neo4j may not: its chunks are written unchecked). Reads, payload patches and deletes go through the reader and
// deleter strategies, each resolved on first use and kept after its first
// success.
#include <string>
#include <unordered_map>
#include <vector>

#include "core/close_after.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::graph::regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.indexer.graph.regulation.graph_indexer";
const ModuleHandle this_module{kModule};
// The Neo4j deleter's own module: the ownership check reads stored file ids
// through the class it holds, never through the deleter factory, which a
// host may have replaced with one that makes its own deleter.
const ModuleHandle neo4j_deleter_module{
    "vorn_tavrine.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter"};
constexpr long kWarning = 30, kInfo = 20;

namespace names {
// Instance attributes, strategy slots and the strategies' own members.
const Name graph_capability{"graph_capability"}, index_name{"index_name"}, use_namespaced_id{"use_namespaced_id"},
    requires_id_namespacing_slot{"_requires_id_namespacing"}, logger{"logger"}, chunk_deleter{"_chunk_deleter"},
    chunk_writer{"_chunk_writer"}, chunk_reader{"_chunk_reader"}, requires_id_namespacing{"requires_id_namespacing"},
    upsert_subgraph{"upsert_subgraph"}, patch_chunk_payload{"patch_chunk_payload"},
    delete_chunk_subgraph{"delete_chunk_subgraph"}, delete_chunks_subgraph{"delete_chunks_subgraph"},
    delete_file_subgraph{"delete_file_subgraph"}, check_chunk_exists{"check_chunk_exists"},
    get_chunk_file_ids{"get_chunk_file_ids"}, get_chunk{"get_chunk"}, get_file_chunks{"get_file_chunks"},
    qualname{"__qualname__"};
// Element, metadata, record and result keys.
const Name metadata{"metadata"}, text{"text"}, structure{"structure"}, chunk_id{"chunk_id"}, file_id{"file_id"},
    nodes{"nodes"}, edges{"edges"}, chunk_index{"chunk_index"}, order{"order"}, id{"id"}, type{"type"},
    properties{"properties"}, source{"source"}, target{"target"}, source_type{"source_type"},
    target_type{"target_type"}, source_id{"source_id"}, target_id{"target_id"}, success{"success"},
    error_message{"error_message"}, nodes_written{"nodes_written"}, edges_written{"edges_written"},
    edges_skipped{"edges_skipped"}, nodes_deleted{"nodes_deleted"}, edges_deleted{"edges_deleted"},
    chunks_deleted{"chunks_deleted"}, chunks{"chunks"}, pagination{"pagination"}, total_chunks{"total_chunks"};
// Names the module binds or defines, read at call time.
const Name node_label{"NodeLabel"}, chunk_label{"CHUNK"}, element_json_key{"CHUNK_ELEMENT_JSON_KEY"},
    order_key{"CHUNK_ORDER_KEY"}, uncategorized_text{"UNCATEGORIZED_TEXT"}, node_class{"Node"}, edge_class{"Edge"},
    neo4j_capability{"Neo4jGraphCapability"}, neo4j_deleter{"Neo4jChunkSubgraphDeleter"},
    get_chunk_deleter{"get_chunk_deleter"}, get_chunk_writer{"get_chunk_writer"}, get_chunk_reader{"get_chunk_reader"},
    namespaced_node{"build_namespaced_node_dict"}, namespaced_edge{"build_namespaced_edge_dict"},
    not_found_msg{"_CHUNK_NOT_FOUND_MSG"}, legacy_chunk_msg{"_LEGACY_CHUNK_MSG"},
    graph_metadata_keys{"_GRAPH_METADATA_KEYS"}, identity_metadata_keys{"_CHUNK_IDENTITY_METADATA_KEYS"},
    max_logged_ids{"_MAX_LOGGED_MISMATCHED_CHUNK_IDS"};
// Methods of the values handled.
const Name pop{"pop"}, update{"update"}, items{"items"}, format{"format"}, exception{"exception"};
}  // namespace names

// What a host may override: every step the class's own code calls through
// `self` (the public operations it calls on itself among them), and the
// class's static sort-key step, which is read from the module's class.
const Step get_chunk_deleter_step{"_get_chunk_deleter"};
const Step get_chunk_writer_step{"_get_chunk_writer"};
const Step get_chunk_reader_step{"_get_chunk_reader"};
const Step id_namespace_prefix_step{"_id_namespace_prefix"};
const Step validate_chunk_step{"_validate_chunk"};
const Step parse_graph_metadata_step{"_parse_graph_metadata"};
const Step augment_chunk_node_step{"_augment_chunk_node"};
const Step validate_and_parse_step{"_validate_and_parse"};
const Step check_chunk_owners_step{"_check_chunk_owners"};
const Step dict_to_node_step{"_dict_to_node"};
const Step dict_to_edge_step{"_dict_to_edge"};
const Step stamp_nodes_step{"_stamp_nodes"};
const Step stamp_edges_step{"_stamp_edges"};
const Step write_subgraph_step{"_write_subgraph"};
const Step build_index_error_step{"_build_index_error"};
const Step build_zero_write_counts_step{"_build_zero_write_counts"};
const Step delete_existing_subgraphs_step{"_delete_existing_subgraphs"};
const Step delete_via_file_id_step{"_delete_via_file_id"};
const Step delete_then_upsert_step{"_delete_then_upsert"};
const Step index_elements_step{"_index_elements"};
const Step upsert_elements_step{"_upsert_elements"};
const Step upsert_chunk_step{"_upsert_chunk"};
const Step patch_chunk_payload_step{"_patch_chunk_payload"};
const Step delete_file_chunks_step{"delete_file_chunks"};
const Step delete_chunk_step{"delete_chunk"};
const Step update_chunk_step{"update_chunk"};
const ModuleStep resolve_chunk_order_step{this_module, "GraphIndexer._resolve_chunk_order"};

nb::object logger(nb::handle self) { return self.attr(names::logger); }
nb::object index_name(nb::handle self) { return self.attr(names::index_name); }

// `logger.exception(format, *args, error)` with the error's traceback.
template <class... Args>
void log_error(nb::handle self, const char *format, nb::handle error, Args &&...args) {
    using namespace nb::literals;
    logger(self).attr(names::exception)(format, std::forward<Args>(args)..., error, "exc_info"_a = error);
}

nb::object caught(const nb::python_error &e) { return nb::borrow(e.value()); }

nb::dict zero_write_counts() {
    nb::dict out;
    out[names::nodes_written] = 0;
    out[names::edges_written] = 0;
    out[names::edges_skipped] = 0;
    return out;
}

nb::dict joined(nb::dict head, nb::handle tail) {
    head.attr(names::update)(tail);
    return head;
}

// A single-chunk failure: `success` false, the text, the chunk id, zero counts.
nb::dict chunk_failure(nb::handle self, nb::handle message, nb::handle chunk_id) {
    return joined(chunk_result(false, message, chunk_id), build_zero_write_counts_step.call(self));
}

nb::object metadata_of(nb::handle element) { return get_item(element, names::metadata, nb::dict()); }

// The metadata's value under `key`, or "" when it is absent, null or empty.
nb::object id_or_empty(nb::handle meta, const Name &key) {
    nb::object v = get_item(meta, key);
    return truthy(v) ? v : nb::object(nb::str(""));
}

// The module's message template `constant` filled with the two ids.
nb::str filled(const Name &constant, nb::handle chunk_id, nb::handle file_id) {
    using namespace nb::literals;
    return nb::str(this_module.attr(constant).attr(names::format)("chunk_id"_a = chunk_id, "file_id"_a = file_id));
}

// Element texts without a structure are uncategorized.
nb::object structure_of(nb::handle element) {
    return get_item(element, names::structure, this_module.attr(names::uncategorized_text));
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
        is_instance(graph_capability, this_module.attr(names::neo4j_capability)))
        raise(PyExc_ValueError,
              "use_namespaced_id=False cannot be combined with requires_id_namespacing=True: node ids would be "
              "written with the namespace prefix while chunk lookups match only the raw chunk id, so the chunks "
              "could never be read, replaced or deleted");
    nb::setattr(self, names::graph_capability, graph_capability);
    nb::setattr(self, names::index_name, name);
    nb::setattr(self, names::use_namespaced_id, use_namespaced_id);
    nb::setattr(self, names::requires_id_namespacing_slot, namespacing);
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
    nb::setattr(self, names::chunk_deleter, nb::none());
    nb::setattr(self, names::chunk_writer, nb::none());
    nb::setattr(self, names::chunk_reader, nb::none());
}

// The strategy kept in `slot`, made by the module's `factory` on first use
// from the instance's attributes `args` (read only then).
template <class... Names>
nb::object cached_strategy(nb::handle self, const Name &slot, const Name &factory, const Names &...args) {
    nb::object cached = self.attr(slot);
    if (!cached.is_none()) return cached;
    nb::object made = this_module.attr(factory)(self.attr(args)...);
    nb::setattr(self, slot, made);
    return made;
}

nb::object get_chunk_deleter(nb::handle self) {
    return cached_strategy(self, names::chunk_deleter, names::get_chunk_deleter, names::graph_capability,
                           names::use_namespaced_id);
}

nb::object get_chunk_writer(nb::handle self) {
    return cached_strategy(self, names::chunk_writer, names::get_chunk_writer, names::graph_capability,
                           names::use_namespaced_id, names::requires_id_namespacing_slot);
}

nb::object get_chunk_reader(nb::handle self) {
    return cached_strategy(self, names::chunk_reader, names::get_chunk_reader, names::graph_capability,
                           names::use_namespaced_id);
}

nb::object id_namespace_prefix(nb::handle self) {
    nb::object writer = get_chunk_writer_step.call(self);
    return truthy(writer.attr(names::requires_id_namespacing)) ? index_name(self) : nb::none();
}

// ------------------------------------------- validation, payload, stamping --

void validate_chunk(nb::handle chunk) {
    nb::object meta = metadata_of(chunk);
    if (!truthy(get_item(meta, names::chunk_id)))
        raise(PyExc_ValueError, "Missing required metadata field: 'chunk_id'");
    if (!truthy(get_item(meta, names::file_id))) raise(PyExc_ValueError, "Missing required metadata field: 'file_id'");
}

nb::object parse_graph_metadata(nb::handle chunk) {
    nb::object meta = metadata_of(chunk);
    if (!contains(meta, names::nodes) || !contains(meta, names::edges)) {
        std::string id =
            contains(meta, names::chunk_id) ? plain_text(subscript(meta, names::chunk_id)) : std::string("unknown");
        raise(PyExc_ValueError,
              cat("Chunk is missing 'nodes' or 'edges' metadata. Ensure IDRegulationGraphDataGenerator ran before "
                  "indexing. chunk_id=",
                  id));
    }
    return meta;
}

nb::object resolve_chunk_order(nb::handle meta) {
    nb::object index = get_item(meta, names::chunk_index);
    if (!index.is_none()) return index;
    return get_item(meta, names::order);
}

// The retrievable payload: {"text", "structure", "metadata"} as JSON text,
// members in insertion order, non-ASCII written as itself.
nb::str payload_json(nb::handle text, nb::handle structure, nb::handle metadata) {
    nb::dict payload;
    payload[names::text] = text;
    payload[names::structure] = structure;
    payload[names::metadata] = metadata;
    json::DumpOptions options;
    options.ensure_ascii = false;
    return str(json::dumps(payload, options));
}

void augment_chunk_node(nb::handle element, nb::handle meta) {
    nb::object chunk_label = this_module.attr(names::node_label).attr(names::chunk_label);
    nb::object chunk_node;
    for (nb::handle node : get_item(meta, names::nodes, nb::list())) {
        if (equal(get_item(node, names::type), chunk_label)) {
            chunk_node = nb::borrow(node);
            break;
        }
    }
    if (!chunk_node.is_valid()) return;
    if (!contains(chunk_node, names::properties)) set_item(chunk_node, names::properties, nb::dict());
    nb::object props = subscript(chunk_node, names::properties);
    nb::object json_key = this_module.attr(names::element_json_key), order_key = this_module.attr(names::order_key);
    props.attr(names::pop)(json_key, nb::none());
    nb::object previous = props.attr(names::pop)(order_key, nb::none());
    nb::object text = subscript(element, names::text);
    set_item(props, json_key, payload_json(text, structure_of(element), meta));
    nb::object order = resolve_chunk_order_step.call(meta);
    if (order.is_none()) order = previous;
    if (!order.is_none()) set_item(props, order_key, order);
}

nb::object validate_and_parse(nb::handle self, nb::handle element) {
    validate_chunk_step.call(self, element);
    nb::object meta = parse_graph_metadata_step.call(self, element);
    augment_chunk_node_step.call(self, element, meta);
    return meta;
}

// Deleter classes already warned about (their indexers write without the
// ownership check), by weak reference: a class that goes away leaves a dead
// reference, which matches no later class, whatever address that one gets.
// The list is read and changed under the GIL with no Python code run between
// the look and the addition, so each class is warned about once.
std::vector<nb::weakref> &warned_deleter_classes() {
    static auto *classes = new std::vector<nb::weakref>();  // kept for the process
    return *classes;
}

// Whether `cls` is warned about for the first time; it is on the list then.
bool first_warning_for(nb::handle cls) {
    nb::weakref ref(cls);  // made before the look: making it may run a collection, and Python code with it
    std::vector<nb::weakref> &warned = warned_deleter_classes();
    std::erase_if(warned, [](const nb::weakref &r) { return r().is_none(); });
    for (const nb::weakref &r : warned)
        if (r().is(cls)) return false;
    warned.push_back(std::move(ref));
    return true;
}

// The Neo4j deleter's `get_chunk_file_ids` that an indexer whose own deleter
// cannot read file ids is checked with: one per indexer, made on its first
// check for the capability and id setting it then has (by the library, not
// the factory a host supplies its deleter through), and dropped with the
// indexer by a weak reference's callback.
struct FileIdReader {
    nb::object watch;  // the weak reference to the indexer
    nb::object capability, use_namespaced_id, read;
};

std::unordered_map<PyObject *, FileIdReader> &file_id_readers() {
    static auto *readers = new std::unordered_map<PyObject *, FileIdReader>();  // kept for the process
    return *readers;
}

void forget_file_id_reader(PyObject *indexer) {
    // The callback may run while an error propagates (the indexer let go
    // during unwinding): that error stays.
    cleanup_keeping_error([indexer] {
        auto &readers = file_id_readers();
        auto it = readers.find(indexer);
        if (it == readers.end()) return;
        FileIdReader gone = std::move(it->second);
        readers.erase(it);
    });
}

// The indexer's reader when it was made for this capability and setting, or nothing.
nb::object kept_file_id_reader(nb::handle self, nb::handle capability, nb::handle namespaced) {
    auto &readers = file_id_readers();
    auto it = readers.find(self.ptr());
    if (it == readers.end() || !it->second.capability.is(capability) || !it->second.use_namespaced_id.is(namespaced))
        return nb::object();
    return it->second.read;
}

// The file-id read of a Neo4j deleter of the library's own for the indexer's
// Neo4j capability, kept for the indexer.
nb::object neo4j_file_id_reader(nb::handle self, nb::handle capability) {
    nb::object namespaced = self.attr(names::use_namespaced_id);
    if (nb::object kept = kept_file_id_reader(self, capability, namespaced); kept.is_valid()) return kept;
    nb::object read = attr_if_present(neo4j_deleter_module.attr(names::neo4j_deleter)(capability, namespaced),
                                      names::get_chunk_file_ids.ptr());
    // A Neo4j deleter class a host put in its module's place that reads no file ids: unchecked, as for other stores.
    if (!read.is_valid()) return read;
    PyObject *key = self.ptr();
    FileIdReader made{nb::object(), nb::borrow(capability), namespaced, read};
    try {
        made.watch = nb::weakref(self, nb::cpp_function([key](nb::handle) { forget_file_id_reader(key); }));
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return read;  // an indexer that takes no weak reference: a deleter for this check alone
    }
    // Another thread may have kept one meanwhile (making the deleter runs Python): that one stays.
    if (nb::object kept = kept_file_id_reader(self, capability, namespaced); kept.is_valid()) return kept;
    FileIdReader &slot = file_id_readers()[key];
    FileIdReader replaced = std::move(slot);  // made for another capability; let go once the table is right
    slot = std::move(made);
    return read;
}

// The stored file id of each listed chunk that has a Chunk node, by raw
// chunk id ({id: file id, None for a node without one}), or nothing when the
// store cannot tell. The deleter contract does not read file ids: a deleter
// that can (the Neo4j one) is asked in one call; for one that cannot, a Neo4j
// capability is read by a Neo4j deleter of the library's own, made once per
// indexer, whatever deleter the factory gave. A host's deleter over any other
// back-end cannot be asked: the chunks are written as before, with one
// warning per deleter class that ownership goes unchecked.
nb::object stored_file_ids(nb::handle self, nb::handle ids) {
    nb::object deleter = get_chunk_deleter_step.call(self);
    nb::object read = attr_if_present(deleter, names::get_chunk_file_ids.ptr());
    if (!read.is_valid()) {
        nb::object capability = self.attr(names::graph_capability);
        if (is_instance(capability, this_module.attr(names::neo4j_capability)))
            read = neo4j_file_id_reader(self, capability);
    }
    if (read.is_valid()) return read(ids, index_name(self));
    nb::handle cls = deleter.type();
    if (!first_warning_for(cls)) return nb::object();
    log_args(logger(self), "warning",
             "Chunk ownership cannot be checked: the chunk deleter %s does not read the file ids of stored chunks "
             "(get_chunk_file_ids), so chunk ids another file holds are not refused.",
             cls.attr(names::qualname));
    return nb::object();
}

// The chunk ids of `metadata` that a Chunk node of another file holds, read
// in one call where the store tells (`stored_file_ids`), refused with a
// ValueError that lists at most `_MAX_LOGGED_MISMATCHED_CHUNK_IDS` of them. A
// Chunk node without a file id belongs to no file and is replaced as before.
void check_chunk_owners(nb::handle self, nb::handle metadata) {
    if (length(metadata) == 0) return;
    nb::list ids;
    for (nb::handle meta : metadata) ids.append(subscript(meta, names::chunk_id));
    nb::object held = stored_file_ids(self, ids);
    if (!held.is_valid()) return;
    const long limit = static_cast<long>(as_long_long(this_module.attr(names::max_logged_ids)));
    nb::set refused;
    std::string listed;
    long count = 0;
    for (nb::handle meta : metadata) {
        nb::object id = subscript(meta, names::chunk_id);
        nb::object owner = get_item(held, id);
        if (owner.is_none() || equal(owner, subscript(meta, names::file_id)) || contains(refused, id)) continue;
        refused.add(id);
        if (count++ < limit) {
            if (!listed.empty()) listed += ", ";
            listed += cat(quoted(id), " (file_id=", quoted(owner), ")");
        }
    }
    if (count == 0) return;
    if (count > limit) listed += cat(" (+", std::to_string(count - limit), " more)");
    raise(PyExc_ValueError, cat("Chunk ids already held by another file: ", listed,
                                "; delete them from that file before indexing them for another"));
}

nb::object dict_to_node(nb::handle d) {
    using namespace nb::literals;
    nb::object id = subscript(d, names::id);
    nb::object type = get_item(d, names::type);
    if (!truthy(type)) type = nb::str("Node");
    nb::dict metadata;
    nb::object props = get_item(d, names::properties);
    if (!props.is_none()) metadata.attr(names::update)(props);
    return this_module.attr(names::node_class)("id"_a = id, "type"_a = type, "metadata"_a = metadata);
}

nb::object dict_to_edge(nb::handle d) {
    using namespace nb::literals;
    nb::dict metadata;
    nb::object props = get_item(d, names::properties);
    if (!props.is_none()) metadata.attr(names::update)(props);
    nb::dict fields;
    fields[names::type] = subscript(d, names::type);
    fields[names::source_id] = subscript(d, names::source);
    fields[names::target_id] = subscript(d, names::target);
    fields[names::source_type] = get_item(d, names::source_type);
    fields[names::target_type] = get_item(d, names::target_type);
    fields[names::metadata] = metadata;
    return call_kw(this_module.attr(names::edge_class), fields);
}

// One record per mapping of `meta[key]`: a namespaced copy whose properties
// carry the indexer's `index_name`; the caller's mappings stay as they are.
nb::list stamp(nb::handle self, nb::handle meta, const Name &key, const Name &builder, const Step &convert) {
    nb::object prefix = id_namespace_prefix_step.call(self);
    nb::object build = this_module.attr(builder);
    nb::object to_record = self.attr(convert.name());
    nb::object name = index_name(self);
    nb::list out;
    for (nb::handle mapping : get_item(meta, key, nb::list())) {
        nb::object copy = build(mapping, prefix);
        nb::dict props;
        nb::object old = get_item(copy, names::properties);
        if (!old.is_none()) props.attr(names::update)(old);
        props[names::index_name] = name;
        set_item(copy, names::properties, props);
        out.append(to_record(copy));
    }
    return out;
}

nb::list stamp_nodes(nb::handle self, nb::handle meta) {
    return stamp(self, meta, names::nodes, names::namespaced_node, dict_to_node_step);
}
nb::list stamp_edges(nb::handle self, nb::handle meta) {
    return stamp(self, meta, names::edges, names::namespaced_edge, dict_to_edge_step);
}

nb::dict write_subgraph(nb::handle self, nb::handle nodes, nb::handle edges, nb::handle skip_log_level) {
    using namespace nb::literals;
    nb::object writer = get_chunk_writer_step.call(self);
    nb::object result = writer.attr(names::upsert_subgraph)(nodes, edges, "skip_log_level"_a = skip_log_level);
    if (!is_tuple(result) || length(result) != 2)
        raise(PyExc_TypeError, cat("upsert_subgraph must return (nodes written, edges written), got ", quoted(result)));
    nb::object written_nodes = item(result, 0), written_edges = item(result, 1);
    nb::dict out;
    out[names::nodes_written] = written_nodes;
    out[names::edges_written] = written_edges;
    out[names::edges_skipped] = nb::int_(length(edges)) - written_edges;
    return out;
}

// ------------------------------------------------------------------ writes --

nb::dict build_index_error(nb::handle self, nb::handle exc, nb::handle element_count) {
    log_error(self, "Failed to index %d chunk(s) into index_name=%s: %s", exc, element_count, index_name(self));
    nb::dict out = write_result(false, nb::str(exc), nb::int_(0));
    return joined(out, zero_write_counts());
}

void delete_existing_subgraphs(nb::handle self, nb::handle chunk_ids) {
    nb::object deleter = get_chunk_deleter_step.call(self);
    try {
        nb::object counts = deleter.attr(names::delete_chunks_subgraph)(chunk_ids, index_name(self));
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
    nb::object result = delete_file_chunks_step.call(self, file_id);
    if (!truthy(subscript(result, names::success)))
        raise(PyExc_RuntimeError, plain_text(subscript(result, names::error_message)));
}

nb::dict upsert_elements(nb::handle self, nb::handle elements, nb::handle metadata) {
    try {
        nb::list nodes, edges;
        for (nb::handle meta : metadata)
            for (nb::handle node : stamp_nodes_step.call(self, meta)) nodes.append(node);
        for (nb::handle meta : metadata)
            for (nb::handle edge : stamp_edges_step.call(self, meta)) edges.append(edge);
        nb::object counts = write_subgraph_step.call(self, nodes, edges);
        return joined(write_result(true, nb::str(""), nb::int_(length(elements))), counts);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object err = caught(e);
        nb::dict out = nb::cast<nb::dict>(build_index_error_step.call(self, err, nb::int_(length(elements))));
        // The delete step ran before the write: say that what was stored is gone.
        out[names::error_message] =
            str(cat(plain_text(out[names::error_message]),
                    " (the chunks' earlier subgraph was already deleted and the new one may be partly written; "
                    "index them again)"));
        return out;
    }
}

nb::object delete_then_upsert(nb::handle self, nb::handle elements, nb::handle delete_fn) {
    nb::list metadata;
    try {
        for (nb::handle element : elements) metadata.append(validate_and_parse_step.call(self, element));
        delete_fn(metadata);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return build_index_error_step.call(self, caught(e), nb::int_(length(elements)));
    }
    return upsert_elements_step.call(self, elements, metadata);
}

nb::object index_elements(nb::handle self, nb::handle elements) {
    nb::object owner = nb::borrow(self);
    nb::object step = nb::cpp_function([owner](nb::handle metadata) {
        check_chunk_owners_step.call(owner, metadata);
        nb::list ids;
        for (nb::handle meta : metadata) ids.append(subscript(meta, names::chunk_id));
        delete_existing_subgraphs_step.call(owner, ids);
    });
    return delete_then_upsert_step.call(self, elements, step);
}

nb::object index_chunks(nb::handle self, nb::handle elements, nb::kwargs) {
    log_args(logger(self), "info", "Indexing %d chunks.", nb::int_(length(elements)));
    return index_elements_step.call(self, elements);
}

std::string ownership_message(nb::handle file_id, nb::handle mismatched) {
    const long limit = static_cast<long>(as_long_long(this_module.attr(names::max_logged_ids)));
    const long n = static_cast<long>(length(mismatched));
    std::string listed = "[";
    for (long i = 0; i < n && i < limit; ++i) {
        if (i) listed += ", ";
        listed += quoted(item(mismatched, i));
    }
    listed += "]";
    std::string out = cat("All chunks must have file_id=", quoted(file_id), "; mismatched chunk_ids: ", listed);
    if (n > limit) out += cat(" (+", std::to_string(n - limit), " more)");
    return out;
}

nb::object index_file_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs) {
    log_args(logger(self), "info", "Indexing %d chunks for file_id=%s.", nb::int_(length(elements)), file_id);
    nb::object owner = nb::borrow(self), file = nb::borrow(file_id);
    nb::object delete_for_file = nb::cpp_function([owner, file](nb::handle metadata) {
        nb::list mismatched;
        for (nb::handle meta : metadata)
            if (!equal(subscript(meta, names::file_id), file)) mismatched.append(subscript(meta, names::chunk_id));
        if (length(mismatched) != 0) raise(PyExc_ValueError, ownership_message(file, mismatched));
        check_chunk_owners_step.call(owner, metadata);
        delete_via_file_id_step.call(owner, file);
    });
    return delete_then_upsert_step.call(self, elements, delete_for_file);
}

nb::object upsert_chunk(nb::handle self, nb::handle chunk_id, nb::handle meta, nb::handle skip_log_level) {
    nb::object nodes = stamp_nodes_step.call(self, meta);
    nb::object edges = stamp_edges_step.call(self, meta);
    nb::object counts = write_subgraph_step.call(self, nodes, edges, skip_log_level);
    return joined(chunk_result(true, nb::str(""), chunk_id), counts);
}

nb::list one(nb::handle value) {
    nb::list out;
    out.append(value);
    return out;
}

nb::object index_chunk(nb::handle self, nb::handle element, nb::kwargs) {
    nb::object chunk_id = id_or_empty(metadata_of(element), names::chunk_id);
    try {
        nb::object meta = validate_and_parse_step.call(self, element);
        check_chunk_owners_step.call(self, one(meta));
        delete_existing_subgraphs_step.call(self, one(chunk_id));
        return upsert_chunk_step.call(self, chunk_id, meta, nb::int_(kInfo));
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
    out[names::nodes_deleted] = counts.is_none() ? nb::object(nb::int_(0)) : item(counts, 0);
    out[names::edges_deleted] = counts.is_none() ? nb::object(nb::int_(0)) : item(counts, 1);
    out[names::chunks_deleted] = counts.is_none() ? nb::object(nb::int_(0)) : item(counts, 2);
    return out;
}

nb::dict delete_chunk(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::kwargs) {
    try {
        nb::object deleter = get_chunk_deleter_step.call(self);
        nb::object counts = deleter.attr(names::delete_chunk_subgraph)(chunk_id, index_name(self));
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
        out[names::file_id] = file_id;
        return out;
    };
    try {
        nb::object deleter = get_chunk_deleter_step.call(self);
        nb::object counts = deleter.attr(names::delete_file_subgraph)(file_id, index_name(self));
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

// The reader's stored payload of the chunk, or None.
nb::object stored_chunk(nb::handle self, nb::handle chunk_id) {
    return get_chunk_reader_step.call(self).attr(names::get_chunk)(chunk_id, index_name(self));
}

nb::object get_chunk(nb::handle self, nb::handle chunk_id, nb::handle, nb::kwargs) {
    nb::object result;
    try {
        result = stored_chunk(self, chunk_id);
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
        result = get_chunk_reader_step.call(self).attr(names::get_file_chunks)(file_id, index_name(self), page, size);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log_error(self, "Failed to fetch chunks for file_id=%s (page=%d, size=%d): %s", caught(e), file_id, page, size);
        throw;
    }
    log_args(logger(self), "info", "Fetched %d/%d chunks for file_id=%s (page=%d, size=%d).",
             nb::int_(length(subscript(result, names::chunks))),
             subscript(subscript(result, names::pagination), names::total_chunks), file_id, page, size);
    return result;
}

nb::object update_chunk(nb::handle self, nb::handle element, nb::kwargs) {
    nb::object meta0 = metadata_of(element);
    nb::object chunk_id = id_or_empty(meta0, names::chunk_id), file_id = id_or_empty(meta0, names::file_id);
    auto failed = [&](const nb::python_error &e) {
        nb::object err = caught(e);
        log_error(self, "Failed to update chunk with chunk_id=%s: %s", err, chunk_id);
        return chunk_failure(self, nb::str(err), chunk_id);
    };
    nb::object meta;
    try {
        meta = validate_and_parse_step.call(self, element);
        check_chunk_owners_step.call(self, one(meta));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return failed(e);
    }
    nb::object deleted = delete_chunk_step.call(self, chunk_id, file_id);
    if (!truthy(subscript(deleted, names::success)))
        return chunk_failure(self, subscript(deleted, names::error_message), chunk_id);
    if (equal(subscript(deleted, names::chunks_deleted), nb::int_(0)))
        return chunk_failure(self, filled(names::not_found_msg, chunk_id, file_id), chunk_id);
    try {
        return upsert_chunk_step.call(self, chunk_id, meta, nb::int_(kInfo));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return failed(e);
    }
}

// The not-found or legacy failure for a chunk the reader has no payload of.
nb::dict missing_payload(nb::handle self, nb::handle chunk_id, nb::handle file_id) {
    nb::object deleter = get_chunk_deleter_step.call(self);
    bool exists = truthy(deleter.attr(names::check_chunk_exists)(chunk_id, index_name(self)));
    return chunk_failure(self, filled(exists ? names::legacy_chunk_msg : names::not_found_msg, chunk_id, file_id),
                         chunk_id);
}

// The stored metadata with the patch laid over it, one level deep.
nb::dict merged_metadata(nb::handle current, nb::handle patch) {
    nb::dict merged;
    nb::object stored = get_item(current, names::metadata);
    if (!stored.is_none()) merged.attr(names::update)(stored);
    merged.attr(names::update)(patch);
    return merged;
}

nb::object patch_chunk_payload(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::handle metadata) {
    try {
        nb::object current = stored_chunk(self, chunk_id);
        if (current.is_none()) return missing_payload(self, chunk_id, file_id);
        nb::object identity = this_module.attr(names::identity_metadata_keys);
        nb::dict patch;
        for (nb::handle pair : metadata.attr(names::items)()) {
            nb::object key = item(pair, 0);
            if (!contains(identity, key)) patch[key] = item(pair, 1);
        }
        if (patch.size() == 0)
            return joined(chunk_result(true, nb::str(""), chunk_id), build_zero_write_counts_step.call(self));
        nb::dict merged = merged_metadata(current, patch);
        nb::str element_json = payload_json(subscript(current, names::text), structure_of(current), merged);
        nb::object order = resolve_chunk_order_step.call(merged);
        nb::object matched = get_chunk_writer_step.call(self).attr(names::patch_chunk_payload)(
            chunk_id, index_name(self), element_json, order);
        if (equal(matched, nb::int_(0)))
            return chunk_failure(self, filled(names::not_found_msg, chunk_id, file_id), chunk_id);
        log_args(logger(self), "info", "Refreshed retrievable payload for chunk_id=%s after metadata-only patch.",
                 chunk_id);
        return joined(chunk_result(true, nb::str(""), chunk_id), build_zero_write_counts_step.call(self));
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
    for (nb::handle key : this_module.attr(names::graph_metadata_keys)) graph = graph || contains(metadata, key);
    if (!graph) return patch_chunk_payload_step.call(self, chunk_id, file_id, metadata);
    // The graph path rebuilds the chunk from its stored payload with the
    // patch merged over it: the stored text, structure and other keys stay.
    nb::object current = stored_chunk(self, chunk_id);
    if (current.is_none()) return missing_payload(self, chunk_id, file_id);
    nb::dict merged = merged_metadata(current, metadata);
    merged[names::chunk_id] = chunk_id;
    merged[names::file_id] = file_id;
    nb::dict element;
    element[names::text] = subscript(current, names::text);
    element[names::structure] = structure_of(current);
    element[names::metadata] = merged;
    return update_chunk_step.call(self, element);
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

    nb::object cls =
        ClassBuilder(m, "GraphIndexer")
            .base(m.attr("BaseIndexer"))
            .doc(
                "Indexes regulation chunks, whose metadata carries the graph data generator's `nodes` and\n"
                "`edges`, into a graph store shared by several namespaces.\n\n"
                "Every write validates all its chunks first, then deletes the subgraph the chunks (or, for\n"
                "`index_file_chunks`, the whole file) wrote before, then upserts the nodes and edges in one\n"
                "writer call; each chunk's `Chunk` node carries the chunk itself (`element_json`) and its sort\n"
                "key (`order`), from which the reads return it. A chunk id whose stored Chunk node belongs to\n"
                "another file is refused before anything is deleted or written (read through the deleter's\n"
                "`get_chunk_file_ids` where it has one, else from a Neo4j store; a host's deleter over another\n"
                "store writes unchecked, with one warning). Every node and edge carries\n"
                "`index_name`; where the writer asks for it, node ids are written as \"{index_name}:{id}\". The\n"
                "writer, deleter and reader are resolved when first needed and kept after their first success;\n"
                "the deleter and reader exist for a Neo4jGraphCapability only. Writes, deletes and updates\n"
                "report failures in their result; reads raise them.")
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
            .def("index_file_chunks", &index_file_chunks, nb::sig(sig::index_file_chunks), arg("elements"),
                 arg("file_id"), arg("kwargs"),
                 "Replaces the file's subgraph by the chunks' (all must carry `file_id`, and none may be another "
                 "file's stored chunk); with the write counts.")
            .def("index_chunks", &index_chunks, nb::sig(sig::index_chunks), arg("elements"), arg("kwargs"),
                 "Replaces each chunk's subgraph by its new one (none may be another file's stored chunk); with the "
                 "write counts.")
            .def("index_chunk", &index_chunk, nb::sig(sig::index_chunk), arg("element"), arg("kwargs"),
                 "Replaces one chunk's subgraph (unless another file holds the chunk); with `chunk_id` and the "
                 "write counts.")
            .def("get_file_chunks", &get_file_chunks, nb::sig(sig::get_file_chunks), arg("file_id"), arg("page") = 0,
                 arg("size") = 20, arg("kwargs"),
                 "Page `page` (from 0) of the file's retrievable chunks, `size` per page, by `order`.")
            .def("delete_file_chunks", &delete_file_chunks, nb::sig(sig::delete_file_chunks), arg("file_id"),
                 arg("kwargs"), "Deletes the file's chunks and what only they mention; with the counts.")
            .def("get_chunk", &get_chunk, nb::sig(sig::get_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
                 "The chunk's stored payload, or None (`file_id` is not used).")
            .def("update_chunk", &update_chunk, nb::sig(sig::update_chunk), arg("element"), arg("kwargs"),
                 "Replaces a stored chunk's subgraph; fails when it has no Chunk node or another file holds it.")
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
            .def("_check_chunk_owners", &check_chunk_owners,
                 nb::sig("def _check_chunk_owners(self, metadata: list[dict[str, typing.Any]]) -> None"),
                 arg("metadata"),
                 "Raises a ValueError naming the chunk ids of the parsed metadata that a stored Chunk node of "
                 "another file holds (at most `_MAX_LOGGED_MISMATCHED_CHUNK_IDS` of them).")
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
    for (const Step *step : {&get_chunk_deleter_step,
                             &get_chunk_writer_step,
                             &get_chunk_reader_step,
                             &id_namespace_prefix_step,
                             &validate_chunk_step,
                             &parse_graph_metadata_step,
                             &augment_chunk_node_step,
                             &validate_and_parse_step,
                             &check_chunk_owners_step,
                             &dict_to_node_step,
                             &dict_to_edge_step,
                             &stamp_nodes_step,
                             &stamp_edges_step,
                             &write_subgraph_step,
                             &build_index_error_step,
                             &build_zero_write_counts_step,
                             &delete_existing_subgraphs_step,
                             &delete_via_file_id_step,
                             &delete_then_upsert_step,
                             &index_elements_step,
                             &upsert_elements_step,
                             &upsert_chunk_step,
                             &patch_chunk_payload_step,
                             &delete_file_chunks_step,
                             &delete_chunk_step,
                             &update_chunk_step})
        step->remember(cls);
    resolve_chunk_order_step.remember(m);
}

}  // namespace
}  // namespace vt::indexer::graph::regulation

VT_MODULE(vt::indexer::graph::regulation::kModule, vt::indexer::graph::regulation::init);
