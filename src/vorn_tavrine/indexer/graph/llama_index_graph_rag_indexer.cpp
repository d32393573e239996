// `LlamaIndexGraphRAGIndexer`: chunk elements become llama-index-core text
// nodes inserted through a `PropertyGraphIndex` over a LlamaIndex graph-RAG
// store, whose extractors (a dynamic one, or a schema one in strict mode)
// draw entities and relations from the text with the store's language model.
#include "core/extras.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/travel.hpp"
#include "vorn_tavrine/indexer/graph/graph_rag_common.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::graph {
namespace {

constexpr const char *kModule = "vorn_tavrine.indexer.graph.llama_index_graph_rag_indexer";
constexpr const char *kClass = "LlamaIndexGraphRAGIndexer";
const ModuleHandle this_module{kModule};

// The llama-index names are bound lazily on the module, so looking them up here at each use puts
// off resolving them until a method needs them.
nb::object mod() { return nb::borrow(this_module.get()); }

// The step that decides what the text nodes carry: the class's own gives the
// file id to the Neo4j kind of store only.
const Step create_text_nodes_step{"_create_text_nodes"};

// The entity or relation types as a closed set of literals, or None.
nb::object literal_of(nb::handle types) {
    // None and an empty list both give None, which sets no closed list of types.
    if (!truthy(types)) return nb::none();
    // The list must become a tuple, since subscripting with a tuple spreads its items: ["Person",
    // "City"] gives Literal["Person", "City"]. A list would count as one single argument.
    return mod().attr("Literal")[nb::tuple(to_list(types))];
}

// Returns two extractors: the implicit one, which is given no model, followed by either the schema
// one or the dynamic one, both driven by the store's language model.
nb::list build_kg_extractors(nb::handle, nb::handle llm, nb::handle allowed_entity_types,
                             nb::handle allowed_relation_types, nb::handle kg_validation_schema, nb::handle strict_mode,
                             nb::handle max_triplets_per_chunk, nb::handle num_workers) {
    using namespace nb::literals;
    nb::list out;
    out.append(mod().attr("ImplicitPathExtractor")());
    // Strict mode needs entity types or a schema; relation types alone lead to the dynamic
    // extractor. `init_indexer` has already lowered the flag in that case, and the test here
    // covers direct calls of the method.
    if (truthy(strict_mode) && (truthy(allowed_entity_types) || truthy(kg_validation_schema))) {
        // A schema is checked against the type lists before the extractor is built, so a schema
        // that the validator rejects stops the construction. The test is for None, so an empty
        // dict is validated as well.
        if (!kg_validation_schema.is_none())
            mod().attr("validate_kg_schema")("kg_validation_schema"_a = kg_validation_schema,
                                             "allowed_entity_types"_a = allowed_entity_types,
                                             "allowed_relation_types"_a = allowed_relation_types);
        out.append(mod().attr("SchemaLLMPathExtractor")(
            "llm"_a = llm, "possible_entities"_a = literal_of(allowed_entity_types),
            "possible_relations"_a = literal_of(allowed_relation_types),
            "kg_validation_schema"_a = kg_validation_schema, "strict"_a = true, "num_workers"_a = num_workers,
            "max_triplets_per_chunk"_a = max_triplets_per_chunk));
    } else {
        // The type lists go in as they were given, not as closed literals, because this extractor
        // treats them as hints.
        out.append(mod().attr("DynamicLLMPathExtractor")(
            "llm"_a = llm, "max_triplets_per_chunk"_a = max_triplets_per_chunk, "num_workers"_a = num_workers,
            "allowed_entity_types"_a = allowed_entity_types, "allowed_relation_types"_a = allowed_relation_types));
    }
    return out;
}

namespace names {
const Name index{"_index"}, graph_store{"_graph_store"}, strict_mode{"_strict_mode"}, index_options{"_index_options"};
}  // namespace names

// `PropertyGraphIndex.from_existing` over the store with the index options
// (the models, the extractors, the vector store and the caller's options).
nb::object open_index(nb::handle graph_store, nb::handle index_options) {
    // The store is added to a copy, so the saved `_index_options` never hold it. The store travels
    // on its own when the indexer is pickled and is put back in here when the index is reopened.
    nb::dict options = dict_copy(index_options);
    options["property_graph_store"] = graph_store;
    return call_kw(mod().attr("PropertyGraphIndex").attr("from_existing"), options);
}

// Settles the strict flag, builds or takes over the extractors, merges the caller's options and
// opens the index. The attributes are set only after the index has opened, so a failure on the way
// leaves none of them behind.
void init_indexer(nb::handle self, nb::handle graph_store, nb::handle allowed_entity_types,
                  nb::handle allowed_relation_types, nb::handle kg_validation_schema, nb::handle strict_mode,
                  nb::handle kg_extractors, nb::handle vector_store, nb::handle max_triplets_per_chunk,
                  nb::handle num_workers, nb::kwargs kwargs) {
    using namespace nb::literals;
    bool strict = truthy(strict_mode);
    if (strict && !truthy(allowed_entity_types) && !truthy(kg_validation_schema)) {
        log::warning(mod().attr("logger"),
                     "strict_mode=True but no allowed_entity_types or kg_validation_schema "
                     "provided. Falling back to non-strict mode.");
        // Lowers the local flag, so the extractor builder and the saved `_strict_mode` both see
        // the mode in effect and not the one asked for.
        strict = false;
    }
    nb::object llm = graph_store.attr("llm"), embed_model = graph_store.attr("embed_model");
    nb::object extractors = nb::borrow(kg_extractors);
    // Only None asks for built extractors; an empty list is used as given. With the caller's own
    // extractors, the triplet limit and worker count are not used, and the type lists and schema
    // matter only to the check above.
    if (extractors.is_none())
        extractors = self.attr("_build_kg_extractors")(
            "llama_index_llm"_a = llm, "allowed_entity_types"_a = allowed_entity_types,
            "allowed_relation_types"_a = allowed_relation_types, "kg_validation_schema"_a = kg_validation_schema,
            "strict_mode"_a = nb::bool_(strict), "max_triplets_per_chunk"_a = max_triplets_per_chunk,
            "num_workers"_a = num_workers);
    nb::dict options;
    options["llm"] = llm;
    options["kg_extractors"] = extractors;
    options["embed_model"] = embed_model;
    // Node embedding is turned on exactly when the store has an embedding model, so a store whose
    // model is None does not ask the index to embed.
    options["embed_kg_nodes"] = nb::bool_(!embed_model.is_none());
    options["vector_store"] = vector_store;
    for (auto [key, value] : kwargs) {
        // Further options may not replace the ones set above. `property_graph_store` needs its own
        // test because `open_index` adds it later, so it is not yet among the options; passing
        // `llm=...` or `property_graph_store=...` raises TypeError, as a repeated keyword would in
        // Python.
        if (contains(options, key) || str_equals(key, "property_graph_store"))
            raise(PyExc_TypeError,
                  cat("from_existing() got multiple values for keyword argument '", plain_text(key), "'"));
        options[key] = value;
    }
    nb::setattr(self, names::index, open_index(graph_store, options));
    nb::setattr(self, names::graph_store, graph_store);
    nb::setattr(self, names::strict_mode, nb::bool_(strict));
    // Saved so that `reopen_index` can open an equal index later; the extractors and models in it
    // are the very objects used above.
    nb::setattr(self, names::index_options, options);
}

// The store is a setting and travels as itself, but the Neo4j kind holds a
// live driver, which does not pickle: it travels only when its class says how.
nb::object store_settings(nb::handle, nb::handle store) {
    // Only the Neo4j kind is stopped here, and only if its class does not define its own pickling.
    // Another store is passed on, and whether it pickles is left to the store itself.
    if (is_instance(store, mod().attr("LlamaIndexNeo4jGraphRAGDataStore")) && !pickles_its_own_way(store))
        raise(PyExc_TypeError,
              cat(kClass, " cannot be pickled: its graph store, a ", plain_text(class_name(store)),
                  ", holds a live Neo4j driver, which does not pickle. Build the store and the indexer in each "
                  "worker."));
    return nb::borrow(store);
}

// The store needs no extra step on arrival, unlike the LightRAG indexer's, which is initialised
// again.
nb::object same_store(nb::handle, nb::handle store) { return nb::borrow(store); }

// The index (its default transformations, storage context and in-memory
// stores) is opened again over the store from the options it was opened with.
nb::object reopen_index(nb::handle self, nb::handle) {
    // Reads the store and the saved options from the indexer, so both must be restored before this
    // runs. The value handed in for the index itself is ignored.
    return open_index(self.attr(names::graph_store), self.attr(names::index_options));
}

// Does no work, but `index_file_chunks` calls it through `self` after each insert, so an override
// in a subclass runs at that point.
nb::object resolve_entities(nb::handle) { return nb::none(); }

nb::object uuid4_text() { return nb::str(mod().attr("uuid").attr("uuid4")()); }

// Tells single values from containers: lists, dicts, sets, frozensets and other mappings are not
// flat. The type checks come first, and the slower `Mapping` test catches mappings that are not
// dicts.
bool is_flat(nb::handle value) {
    return !(PyList_Check(value.ptr()) || PyDict_Check(value.ptr()) || PyAnySet_Check(value.ptr()) ||
             is_instance(value, mod().attr("Mapping")));
}

// Makes one node per record, in order. Metadata is filled only for the Neo4j kind of store;
// `delete_file_chunks` depends on this choice when it decides whether a file's nodes can be found
// again.
nb::list create_text_nodes(nb::handle self, nb::handle elements, nb::handle include_metadata, nb::handle document_id,
                           nb::handle chunk_id, nb::kwargs) {
    using namespace nb::literals;
    nb::list out;
    for (nb::handle record : elements) {
        // The id comes from the argument alone and not from the record's metadata.
        // `index_file_chunks` passes none unless its caller adds one, so each node then gets a new
        // random id.
        nb::object id = truthy(chunk_id) ? nb::borrow(chunk_id) : uuid4_text();
        nb::dict metadata;
        // For another store, or with `include_metadata` false, the node keeps an empty dict and
        // therefore no file id.
        if (is_instance(self.attr(names::graph_store), mod().attr("LlamaIndexNeo4jGraphRAGDataStore")) &&
            truthy(include_metadata)) {
            metadata["structure"] = record.attr("structure");
            // This is the key that `delete_by_document_id` is later called with.
            // `index_file_chunks` passes the file id here; the random id is only for callers that
            // give none.
            metadata["document_id"] = truthy(document_id) ? nb::borrow(document_id) : uuid4_text();
            // Nested values are left out: metadata of {"page": 3, "tags": ["a"]} adds `page` and
            // skips `tags`.
            for (auto [key, value] : nb::cast<nb::dict>(record.attr("metadata").attr("model_dump")()))
                if (is_flat(value)) metadata[key] = value;
        }
        out.append(mod().attr("TextNode")("id_"_a = id, "text"_a = record.attr("text"), "metadata"_a = metadata,
                                          "metadata_mode"_a = mod().attr("MetadataMode").attr("EMBED")));
    }
    return out;
}

// Logs the failure and throws it again, so the caller still learns of it; `index_file_chunks` then
// turns it into a failed result.
void insert_nodes(nb::handle self, nb::handle nodes) {
    try {
        self.attr(names::index).attr("insert_nodes")(nodes);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        mod().attr("logger").attr("error")(str(cat("Failed to insert nodes: ", vt::error_text(e))));
        throw;
    }
}

// Builds the nodes, clears the file's earlier ones where the store can find them, inserts, and
// then calls `resolve_entities`. Each step goes through `self`, so a subclass can replace one of
// them and keep the order.
nb::dict index_file_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs kwargs) {
    using namespace nb::literals;
    // Stays false for stores other than the Neo4j kind, since nothing is deleted there before the
    // insert.
    bool deleted = false;
    try {
        nb::object records = mod().attr("Element").attr("from_list_dict")(elements);
        nb::dict options;
        options["document_id"] = file_id;
        for (auto [key, value] : kwargs) {
            // `document_id` is already set from the file id, and the records are passed by
            // position as `elements`, so either name among the options would give an argument
            // twice. The error is raised inside the try block and ends up in the result.
            if (contains(options, key) || str_equals(key, "elements"))
                raise(PyExc_TypeError,
                      cat("_create_text_nodes() got multiple values for argument '", plain_text(key), "'"));
            options[key] = value;
        }
        // The nodes are ready before anything is deleted, so a record that cannot be converted
        // leaves the file's stored nodes alone.
        nb::object nodes = call(self.attr("_create_text_nodes"), nb::make_tuple(records), options);
        // The Neo4j kind keeps the file id on its nodes: the file's earlier
        // nodes are deleted first, so that its chunks are replaced.
        if (is_instance(self.attr(names::graph_store), mod().attr("LlamaIndexNeo4jGraphRAGDataStore"))) {
            // `delete_file_chunks` reports trouble in its result and does not throw, so the result
            // has to be inspected. Going on after a failed delete would put the new nodes beside
            // the old ones.
            nb::object cleared = self.attr("delete_file_chunks")(file_id);
            // Raising here skips the insert and reaches the catch below with `deleted` still
            // false.
            if (!truthy(subscript(cleared, nb::str("success"))))
                raise(PyExc_RuntimeError, plain_text(subscript(cleared, nb::str("error_message"))));
            deleted = true;
        }
        // An error from here on is reported with `deleted` true on the Neo4j kind, so the caller
        // can tell that the earlier nodes are already gone.
        self.attr("_insert_nodes")(nodes);
        self.attr("resolve_entities")();
        // Counts the elements given, not the entities or relations that were drawn from them.
        return write_result(true, nb::str(""), nb::int_(length(elements)));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return replace_failed(e, deleted);
    }
}

// Runs the store's coroutine on a private event loop, then checks whether this kind of store could
// have found the nodes at all. Errors raised inside the lambda come back as a failed status, which
// is what `index_file_chunks` reads.
nb::dict delete_file_chunks(nb::handle self, nb::handle file_id, nb::kwargs kwargs) {
    return reported_status([&] {
        nb::dict options;
        options["document_id"] = file_id;
        for (auto [key, value] : kwargs) {
            // The file id already fills `document_id`, so an option of that name is refused and
            // cannot redirect the delete to another file.
            if (contains(options, key))
                raise(PyExc_TypeError, "delete_by_document_id() got multiple values for argument 'document_id'");
            options[key] = value;
        }
        // A new loop for each call means that no earlier loop is reused, and this method alone
        // must close it on every way out.
        nb::object loop = mod().attr("asyncio").attr("new_event_loop")();
        try {
            // Stands inside the outer try so that the loop is closed even when the store fails
            // before it has produced an awaitable.
            nb::object awaitable = call_kw(self.attr(names::graph_store).attr("delete_by_document_id"), options);
            try {
                loop.attr("run_until_complete")(awaitable);
            } catch (nb::python_error &) {
                // `run_until_complete` can refuse before it starts the awaitable, for instance
                // when another loop is running in this thread. Closing a coroutine then prevents
                // Python's "never awaited" warning. The attribute is looked up with care because
                // not every awaitable has `close`.
                nb::object close = attr_if_present(awaitable, "close");
                if (close.is_valid()) close();
                throw;
            }
        } catch (nb::python_error &) {
            // C++ has no `finally`, so the loop is closed once here for the failing path and once
            // below for the normal one.
            loop.attr("close")();
            throw;
        }
        loop.attr("close")();
        // Other stores find a file's nodes by the file id on them, which this
        // indexer's own text nodes carry for the Neo4j kind alone.
        nb::object store = self.attr(names::graph_store);
        // Comes after the store call, so a plain store has been asked but a return without error
        // is still reported as a failure. A subclass with its own `_create_text_nodes` may write
        // file ids, so for it the store's outcome stands.
        if (!is_instance(store, mod().attr("LlamaIndexNeo4jGraphRAGDataStore")) && create_text_nodes_step.is_own(self))
            raise(PyExc_RuntimeError,
                  cat("The nodes of file_id=", quoted(file_id), " cannot be deleted from a ",
                      plain_text(class_name(store)),
                      ": the nodes this indexer writes there carry no file id, so the store cannot find them "
                      "(only a LlamaIndexNeo4jGraphRAGDataStore keeps it)"));
    });
}

void init(nb::module_ &m) {
    using nb::arg;
    m.attr("asyncio") = vt::import("asyncio");
    m.attr("uuid") = vt::import("uuid");
    m.attr("Literal") = vt::import_attr("typing", "Literal");
    m.attr("Mapping") = vt::import_attr("collections.abc", "Mapping");
    // The llama-index and data store names are bound lazily, so loading this module does not
    // itself ask for them; the indexer's own base class, validator and `Element` are bound at
    // once.
    bind_names_lazily(m, "llama_index.core", {"PropertyGraphIndex"});
    bind_names_lazily(m, "llama_index.core.indices.property_graph",
                      {"DynamicLLMPathExtractor", "ImplicitPathExtractor", "SchemaLLMPathExtractor"});
    bind_names_lazily(m, "llama_index.core.schema", {"MetadataMode", "TextNode"});
    bind_names_lazily(m, "vorn_datastore.graph_data_store.llama_index_data_store",
                      {"LlamaIndexGraphRAGDataStore", "LlamaIndexNeo4jGraphRAGDataStore"});
    bind_names(m, "vorn_tavrine.indexer.graph.graph_rag_indexer", {"BaseGraphRAGIndexer"});
    bind_names(m, "vorn_tavrine.indexer.graph.utils.schema_validator", {"validate_kg_schema"});
    bind_names(m, "vorn_tavrine.model.element", {"Element"});
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, kModule);
    ClassBuilder builder(m, kClass);
    builder.base(m.attr("BaseGraphRAGIndexer"))
        .doc(
            "Indexes chunks into a LlamaIndex property-graph store through a `PropertyGraphIndex`.\n\n"
            "The index extracts entities and relations from each chunk's text with the store's language\n"
            "model: by default with a dynamic extractor (the type lists are hints), in strict mode with a\n"
            "schema extractor bound to the allowed types and a validated schema. `index_file_chunks`\n"
            "replaces a file's earlier chunks on the Neo4j kind of store, whose nodes carry the file id;\n"
            "the plain store's nodes carry no metadata, so it cannot delete by file id: there each call\n"
            "adds the file's chunks beside the earlier ones, and `delete_file_chunks` reports that it\n"
            "could not delete them. Only the two file-level writes are offered. The indexer pickles as its\n"
            "store and options, its index opened again on the other side; the Neo4j kind of store holds a\n"
            "live driver and does not pickle.")
        .def("__init__", &init_indexer,
             nb::sig("def __init__(self, graph_store: LlamaIndexGraphRAGDataStore, allowed_entity_types: list[str] | "
                     "None = None, allowed_relation_types: list[str] | None = None, kg_validation_schema: dict[str, "
                     "list[str]] | None = None, strict_mode: bool = False, kg_extractors: list[typing.Any] | None = "
                     "None, vector_store: typing.Any | None = None, max_triplets_per_chunk: int = 10, num_workers: "
                     "int = 4, **kwargs: typing.Any) -> None"),
             arg("graph_store"), arg("allowed_entity_types").none() = nb::none(),
             arg("allowed_relation_types").none() = nb::none(), arg("kg_validation_schema").none() = nb::none(),
             arg("strict_mode") = false, arg("kg_extractors").none() = nb::none(),
             arg("vector_store").none() = nb::none(), arg("max_triplets_per_chunk") = 10, arg("num_workers") = 4,
             arg("kwargs"), "Opens the index over the store; further options go to `PropertyGraphIndex.from_existing`.")
        .def("_build_kg_extractors", &build_kg_extractors, arg("llama_index_llm").none(),
             arg("allowed_entity_types").none(), arg("allowed_relation_types").none(),
             arg("kg_validation_schema").none(), arg("strict_mode"), arg("max_triplets_per_chunk"), arg("num_workers"))
        .def("resolve_entities", &resolve_entities, nb::sig("def resolve_entities(self) -> None"), "Does nothing.")
        .def("_create_text_nodes", &create_text_nodes, arg("elements"), arg("include_metadata") = true,
             arg("document_id").none() = nb::none(), arg("chunk_id").none() = nb::none(), arg("kwargs"))
        .def("_insert_nodes", &insert_nodes, arg("nodes"))
        .def("index_file_chunks", &index_file_chunks, nb::sig(sig::index_file_chunks), arg("elements"), arg("file_id"),
             arg("kwargs"), "Inserts the file's chunks (replacing its earlier ones on the Neo4j kind of store).");
    def_get_file_chunks_not_offered(builder, kClass);
    builder.def("delete_file_chunks", &delete_file_chunks, nb::sig(sig::delete_file_chunks), arg("file_id"),
                arg("kwargs"),
                "Deletes the file's nodes through the store, on an event loop of its own; on a store other than "
                "the Neo4j kind, whose nodes carry no file id, the result says that they could not be deleted.");
    def_chunk_writes_not_offered(builder, kClass);
    def_chunk_reads_and_updates_not_offered(builder, kClass);
    // The helper returns the builder, which lets the class be finished in the same expression and
    // kept for the calls below.
    nb::object cls = def_delete_chunk_not_offered(builder, kClass).build();
    // Has to follow `build()`, since it needs the finished class. The `is_own` test in
    // `delete_file_chunks` compares against what is remembered here.
    create_text_nodes_step.remember(cls);
    // `_index` has no function for the way out because it is not sent but opened anew.
    // `reopen_index` reads `_graph_store`, so the store's entry stands first.
    travel_as_settings(cls, {{"_graph_store", &store_settings, &same_store}, {"_index", nullptr, &reopen_index}});
    copy_shares_everything(cls);
}

}  // namespace
}  // namespace vt::indexer::graph

VT_MODULE(vt::indexer::graph::kModule, vt::indexer::graph::init);
