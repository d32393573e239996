// `GraphitiGraphRAGIndexer`: chunk elements become platform `Chunk` records
// (id, text, and the file id as `document_id`) that a Graphiti data store
// inserts as episodes of its namespace; files and chunks are deleted through
// the store. Every store coroutine runs through a new `syncify` bridge.
#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/graph/graph_rag_common.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::graph {
namespace {

// One string serves the module registration, the logger's name and the handle below, so a rename
// made here reaches all three.
constexpr const char *kModule = "vorn_tavrine.indexer.graph.graphiti_graph_rag_indexer";
constexpr const char *kClass = "GraphitiGraphRAGIndexer";
// Methods look up `syncify`, `Chunk`, `Element` and `logger` through this handle when they run, so
// `init` must have bound each of those names on the module.
const ModuleHandle this_module{kModule};

// Returns a callable and runs nothing yet: the store's method wrapped by `syncify`, which the
// caller then invokes with the operation's arguments. `_graph_store` is read anew for each
// operation.
nb::object store_op(nb::handle self, const char *operation) {
    return this_module.attr("syncify")(self.attr("_graph_store").attr(operation));
}

// An element without a "metadata" key yields an empty dict, so the callers' `get("file_id")` gives
// None and their own "must have metadata" message is raised.
nb::object metadata_of(nb::handle element) { return get_item(element, "metadata", nb::dict()); }

void init_indexer(nb::handle self, nb::handle graph_store) {
    nb::object name = graph_store.attr("index_name");
    // The length is taken only of a string, so an index name of another type does not fail inside
    // the check itself.
    if (name.is_none() || (is_str(name) && length(name) == 0))
        raise(PyExc_ValueError,
              "GraphitiGraphRAGIndexer requires graph_store.index_name to be a non-empty string. It maps to "
              "Graphiti's group_id for namespace isolation. Without it, similarity search runs against all entities "
              "in the database, which causes embedding dimension mismatch errors when multiple embedding models have "
              "been used.");
    // Set only after the check has passed: a rejected store is never attached to the indexer.
    nb::setattr(self, "_graph_store", graph_store);
}

// Overriding the abstract method is what lets the class be instantiated; none of the indexing
// paths below call it.
nb::object resolve_entities(nb::handle) { return nb::none(); }

// Keeps the order of the elements and raises at the first one without a chunk id, so callers get
// either a complete list or none and never insert part of it.
nb::list create_chunks(nb::handle, nb::handle elements, nb::handle file_id) {
    using namespace nb::literals;
    nb::list out;
    for (nb::handle record : elements) {
        // An absent attribute comes back as an invalid object, which must be ruled out before
        // `is_none` or a length is asked of it. Absent, None and "" are all refused.
        nb::object chunk_id = attr_if_present(record.attr("metadata"), "chunk_id");
        if (!chunk_id.is_valid() || chunk_id.is_none() || (is_str(chunk_id) && length(chunk_id) == 0))
            raise(PyExc_ValueError, "Element must have metadata with 'chunk_id' field");
        // A new dict for each chunk keeps the records from sharing one metadata object. Only the
        // file id goes in; the element's other metadata does not reach the store this way.
        nb::dict metadata;
        metadata["document_id"] = file_id;
        out.append(
            this_module.attr("Chunk")("id"_a = chunk_id, "content"_a = record.attr("text"), "metadata"_a = metadata));
    }
    return out;
}

// The store's `insert(chunks=chunks, **kwargs)`.
void insert_into_store(nb::handle self, nb::handle chunks, nb::handle kwargs) {
    // The options are gathered in a new dict because `index_chunks` passes the same kwargs on for
    // each file, and they should not pick up one file's chunks.
    nb::dict options;
    options["chunks"] = chunks;
    options.attr("update")(kwargs);
    call_kw(store_op(self, "insert"), options);
}

// The chunks added to what the store holds (nothing is deleted).
nb::dict insert_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs kwargs) {
    try {
        // Nothing to add counts as success with a total of 0, and the store is not called.
        if (elements.is_none() || length(elements) == 0) return write_result(true, nb::str(""), nb::int_(0));
        nb::object records = this_module.attr("Element").attr("from_list_dict")(elements);
        // `_create_chunks` is called through `self`, so a subclass can change what the records
        // carry without rewriting the insert.
        insert_into_store(self, self.attr("_create_chunks")(records, file_id), kwargs);
        return write_result(true, nb::str(""), nb::int_(length(elements)));
    } catch (nb::python_error &e) {
        // Errors that `is_ordinary_error` does not accept go on to the caller; the others become a
        // result with `success` false and the error's text.
        if (!is_ordinary_error(e)) throw;
        return write_result(false, error_text(e), nb::int_(0));
    }
}

// The file's chunks replace what the store holds under its document id; the
// chunks are built before anything is deleted.
nb::dict index_file_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs kwargs) {
    // Tells `replace_failed` whether the earlier chunks were already gone when the error came,
    // which the exception alone does not show.
    bool deleted = false;
    try {
        // An empty input returns before the delete, so it leaves the file's stored chunks in place
        // and does not clear the file.
        if (elements.is_none() || length(elements) == 0) return write_result(true, nb::str(""), nb::int_(0));
        // Made into a list once, so that the conversion below and the final count work on the same
        // items.
        nb::list given = to_list(elements);
        // An element without a chunk id fails here, while `deleted` is still false and the file's
        // old chunks are untouched.
        nb::object chunks =
            self.attr("_create_chunks")(this_module.attr("Element").attr("from_list_dict")(given), file_id);
        nb::dict delete_options;
        delete_options["document_id"] = file_id;
        call_kw(store_op(self, "delete_by_document_id"), delete_options);
        // Set only once the delete has returned, so an error from the delete itself is reported
        // with false and an error from the insert below with true.
        deleted = true;
        insert_into_store(self, chunks, kwargs);
        return write_result(true, nb::str(""), nb::int_(length(given)));
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return replace_failed(e, deleted);
    }
}

nb::object index(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    // The caller's options are copied, and both ids are popped from the copy, so that neither
    // travels on to the store's insert as an extra option.
    nb::dict rest;
    rest.attr("update")(kwargs);
    nb::object file_id = rest.attr("pop")("file_id", nb::none());
    nb::object document_id = rest.attr("pop")("document_id", nb::none());
    log::info(this_module.attr("logger"), cat("Indexing elements with file_id: ", plain_text(nb::str(file_id)),
                                              ", document_id: ", plain_text(nb::str(document_id))));
    // This error is raised to the caller and not turned into a result dict, because no try block
    // surrounds it.
    if (!truthy(file_id) && !truthy(document_id))
        raise(PyExc_ValueError, "Missing required keyword argument: 'file_id' or 'document_id'");
    // `file_id` wins when both are given, and an empty one falls through: `file_id=""` with
    // `document_id="d1"` indexes under "d1".
    nb::object chosen = truthy(file_id) ? file_id : document_id;
    // Going through `self` lets a subclass's `index_file_chunks` take effect here too.
    return call(self.attr("index_file_chunks"), nb::make_tuple(elements, chosen), rest);
}

// Works in two passes. Grouping checks every element's file id before the first insert, so one
// element without an id means that nothing is written; then each group goes through
// `_insert_chunks`. The ValueError raised while grouping is caught below and returned as a failed
// result.
nb::dict index_chunks(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    try {
        if (elements.is_none() || length(elements) == 0) return write_result(true, nb::str(""), nb::int_(0));
        nb::dict groups;
        for (nb::handle element : elements) {
            nb::object file_id = metadata_of(element).attr("get")("file_id");
            if (!truthy(file_id)) raise(PyExc_ValueError, "Each element must have metadata with 'file_id' field");
            // Groups keep the order in which files are first seen: elements of f1, f2, f1 become
            // f1 with the first and third, then f2 with the second.
            if (!contains(groups, file_id)) groups[file_id] = nb::list();
            groups[file_id].attr("append")(element);
        }
        nb::object total = nb::int_(0);
        for (auto [file_id, group] : groups) {
            nb::object result = call(self.attr("_insert_chunks"), nb::make_tuple(group, file_id), kwargs);
            // The first failing group ends the loop and its own result is returned. Groups
            // inserted before it stay in the store and are not counted in that result.
            if (!truthy(get_item(result, "success", nb::bool_(false)))) return nb::cast<nb::dict>(result);
            // Sums what each insert reports: groups of 2 and 1 chunks give a total of 3.
            total = total + get_item(result, "total", nb::int_(0));
        }
        return write_result(true, nb::str(""), total);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return write_result(false, error_text(e), nb::int_(0));
    }
}

// Wraps the element in a list of one to reuse `_insert_chunks`, then reshapes the outcome into a
// single-chunk result that carries the chunk id on success and None on failure.
nb::dict index_chunk(nb::handle self, nb::handle element, nb::kwargs kwargs) {
    nb::object meta = metadata_of(element);
    nb::object file_id = meta.attr("get")("file_id");
    // Stands outside any try block, so a missing file id raises here, whereas `index_chunks`
    // reports it in its result.
    if (!truthy(file_id)) raise(PyExc_ValueError, "Element must have metadata with 'file_id' field");
    nb::list one;
    one.append(element);
    nb::object result = call(self.attr("_insert_chunks"), nb::make_tuple(one, file_id), kwargs);
    if (truthy(get_item(result, "success", nb::bool_(false))))
        return chunk_result(true, nb::str(""), meta.attr("get")("chunk_id"));
    return chunk_result(false, get_item(result, "error_message", nb::str("")), nb::none());
}

nb::dict delete_file_chunks(nb::handle self, nb::handle file_id, nb::kwargs kwargs) {
    return reported_status([&] {
        nb::dict options;
        // The store knows a file by `document_id`, the same key that `create_chunks` writes into
        // each chunk's metadata; the two must stay equal for deletion to find the chunks.
        options["document_id"] = file_id;
        options.attr("update")(kwargs);
        call_kw(store_op(self, "delete_by_document_id"), options);
    });
}

nb::dict delete_chunk(nb::handle self, nb::handle chunk_id, nb::handle, nb::kwargs) {
    // Only the chunk id reaches the store; the file id and further options are accepted for the
    // shared signature and dropped.
    return reported_status([&] { store_op(self, "delete_by_chunk_id")(chunk_id); });
}

nb::dict delete_by(nb::handle self, nb::handle file_id, nb::handle chunk_id, nb::handle entity_id, nb::kwargs) {
    // Counts arguments that are not None, whatever their value: `file_id=""` with `chunk_id="c1"`
    // counts as 2 and is refused.
    const int given = !file_id.is_none() + !chunk_id.is_none() + !entity_id.is_none();
    if (given == 0) raise(PyExc_ValueError, "Must provide exactly one of: file_id, chunk_id, entity_id");
    if (given > 1) raise(PyExc_ValueError, "Cannot provide multiple deletion parameters simultaneously");
    if (truthy(file_id)) {
        // The file delete's own result, or the failure of the call itself.
        nb::object result;  // set once the call returns
        nb::dict reported = reported_status([&] {
            nb::dict options;
            options["file_id"] = file_id;
            // Assigned only if the call returns, which is how the code after the lambda tells a
            // returned result from a thrown error.
            result = nb::cast<nb::dict>(call_kw(self.attr("delete_file_chunks"), options));
        });
        // A result that came back is passed on as it is, even when it says that the delete failed;
        // returning `reported` instead would hide that behind the success of the call.
        return result.is_valid() ? nb::borrow<nb::dict>(result) : reported;
    }
    if (truthy(chunk_id)) return reported_status([&] { store_op(self, "delete_by_chunk_id")(chunk_id); });
    if (truthy(entity_id)) {
        log::warning(this_module.attr("logger"),
                     cat("Entity deletion not supported for entity_id=", plain_text(nb::str(entity_id)),
                         ". Use chunk_id or file_id instead."));
        // Unsupported deletion is answered with a failed status and a logged warning, not an
        // exception, and the store is not touched.
        return status_failed("Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.");
    }
    return status_ok();
}

void init(nb::module_ &m) {
    using nb::arg;
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    bind_names(m, "vorn_core.schema.chunk", {"Chunk"});
    bind_names(m, "vorn_datastore.graph_data_store.graphiti_data_store", {"GraphitiGraphRAGDataStore"});
    // The base class must be bound before the builder below reads it from the module.
    bind_names(m, "vorn_tavrine.indexer.graph.graph_rag_indexer", {"BaseGraphRAGIndexer"});
    bind_names(m, "vorn_tavrine.model.element", {"Element"});
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, kModule);
    m.doc() =
        "The Graphiti graph RAG indexer.\n\n"
        "Example::\n\n"
        "    store = GraphitiNeo4jGraphRAGDataStore(uri, user, password, llm_client, embedder, index_name=\"ns\")\n"
        "    indexer = GraphitiGraphRAGIndexer(graph_store=store)\n"
        "    indexer.index(elements, file_id=\"f1\")";
    // Kept in a variable because the shared helpers add their methods to the same builder between
    // the chains of `def`, up to the final `build()`.
    ClassBuilder builder(m, kClass);
    builder.base(m.attr("BaseGraphRAGIndexer"))
        .doc(
            "Indexes chunks into a Graphiti data store as episodes of the store's namespace.\n\n"
            "Each chunk reaches the store as a `Chunk` with its `chunk_id`, its text and the file id as\n"
            "`document_id`. `index_file_chunks` (and `index`) replace the file's earlier chunks: the store\n"
            "deletes by document id first. `index_chunks` and `index_chunk` add chunks without deleting.\n"
            "Files and single chunks can be deleted; reading, paging and updating are not offered.")
        .def("__init__", &init_indexer, nb::sig("def __init__(self, graph_store: GraphitiGraphRAGDataStore) -> None"),
             arg("graph_store"), "The store's `index_name` (Graphiti's group id) must be a non-empty string.")
        .def("index", &index,
             nb::sig("def index(self, elements: list[dict[str, typing.Any]] | None, **kwargs: typing.Any) -> "
                     "dict[str, typing.Any]"),
             arg("elements").none(), arg("kwargs"), "`index_file_chunks` with the `file_id` (or `document_id`) option.")
        .def("delete", &delete_by,
             nb::sig("def delete(self, file_id: str | None = None, chunk_id: str | None = None, entity_id: str | None "
                     "= None, **kwargs: typing.Any) -> dict[str, typing.Any]"),
             arg("file_id").none() = nb::none(), arg("chunk_id").none() = nb::none(),
             arg("entity_id").none() = nb::none(), arg("kwargs"),
             "Deletes by exactly one of a file id or a chunk id (entities cannot be deleted).")
        .def("resolve_entities", &resolve_entities, nb::sig("def resolve_entities(self) -> None"),
             "Does nothing: Graphiti resolves entities itself.")
        .def("index_file_chunks", &index_file_chunks, nb::sig(sig::index_file_chunks_or_none), arg("elements").none(),
             arg("file_id"), arg("kwargs"),
             "Replaces the file's chunks in the store: deletes by document id, then inserts these.")
        .def("_create_chunks", &create_chunks, arg("elements"), arg("file_id"))
        .def("_insert_chunks", &insert_chunks, arg("elements").none(), arg("file_id"), arg("kwargs"))
        .def("index_chunks", &index_chunks, nb::sig(sig::index_chunks_or_none), arg("elements").none(), arg("kwargs"),
             "Adds the chunks of several files, one insert per file.");
    def_get_file_chunks_not_offered(builder, kClass);
    builder
        .def("delete_file_chunks", &delete_file_chunks, nb::sig(sig::delete_file_chunks), arg("file_id"), arg("kwargs"),
             "Deletes what the store holds under the file's document id.")
        .def("index_chunk", &index_chunk, nb::sig(sig::index_chunk), arg("element"), arg("kwargs"),
             "Adds one chunk of its metadata `file_id`.");
    def_chunk_reads_and_updates_not_offered(builder, kClass);
    builder
        .def("delete_chunk", &delete_chunk, nb::sig(sig::delete_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
             "Deletes one chunk by its id alone.")
        .build();
}

}  // namespace
}  // namespace vt::indexer::graph

VT_MODULE(vt::indexer::graph::kModule, vt::indexer::graph::init);
