// `LightRAGGraphRAGIndexer`: a file's chunk texts go to the LightRAG engine of
// a LightRAG data store under their chunk ids, and the store records which
// chunks the file holds, so that the file can be replaced or deleted whole.
// Every store coroutine runs on LightRAG's `always_get_an_event_loop()`.
#include "core/extras.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/travel.hpp"
#include "vorn_tavrine/indexer/graph/graph_rag_common.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::graph {
namespace {

constexpr const char *kModule = "vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer";
constexpr const char *kClass = "LightRAGGraphRAGIndexer";
const ModuleHandle this_module{kModule};

namespace names {
const Name graph_store{"_graph_store"}, instance{"instance"}, ensure_initialized{"ensure_initialized"};
}  // namespace names

// The loop is looked up first, then the store operation makes its awaitable.
template <class... Args>
void run_on(nb::handle store, const char *operation, Args &&...args) {
    // With this order a failing loop lookup leaves no coroutine behind that was created and never
    // awaited.
    nb::object loop = this_module.attr("always_get_an_event_loop")();
    nb::object awaitable = store.attr(operation)(std::forward<Args>(args)...);
    loop.attr("run_until_complete")(awaitable);
}

// Takes the store from the indexer. `run_on` stays separate for `init_indexer` and `reopen_store`,
// which are handed a bare store.
template <class... Args>
void run_store(nb::handle self, const char *operation, Args &&...args) {
    run_on(self.attr(names::graph_store), operation, std::forward<Args>(args)...);
}

// The store is initialised as part of construction, so an error from `ensure_initialized` comes
// out of the constructor instead of showing up at the first indexing call.
void init_indexer(nb::handle self, nb::handle graph_store) {
    nb::setattr(self, names::graph_store, graph_store);
    run_on(graph_store, names::ensure_initialized.c_str());
}

// The store is a setting: it travels as itself, and is initialised again on
// the other side. Its LightRAG engine holds locks in its storages and does not
// pickle, so a store travels only when its class says how (rebuilding its
// engine from its own settings, say).
nb::object store_settings(nb::handle, nb::handle store) {
    // Refusing here gives a message that names the store's class and the remedy, before pickling
    // reaches the engine's locks and fails there with a less helpful error.
    if (!pickles_its_own_way(store))
        raise(PyExc_TypeError,
              cat(kClass, " cannot be pickled: its graph store, a ", plain_text(class_name(store)),
                  ", holds a LightRAG engine, which does not pickle (its storages hold locks). Build the store and "
                  "the indexer in each worker, or give the store's class a __reduce__ that rebuilds it from its "
                  "settings."));
    return nb::borrow(store);
}

// Repeats the `ensure_initialized` call made by `init_indexer`, so that a store that has travelled
// is ready before the indexer uses it. The same store object is handed back.
nb::object reopen_store(nb::handle, nb::handle store) {
    run_on(store, names::ensure_initialized.c_str());
    return nb::borrow(store);
}

// Needed so that the class implements the abstract method; `index_file_chunks` below does not call
// it.
nb::object resolve_entities(nb::handle) { return nb::none(); }

// Collects texts and ids, deletes the file's old chunks, inserts the new ones and finally records
// which ids belong to the file. Further options are accepted for the shared signature but not
// used.
nb::dict index_file_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs) {
    using namespace nb::literals;
    // Returns ahead of the delete, so an empty list or None reports 0 and leaves the file's
    // earlier chunks as they were.
    if (elements.is_none() || length(elements) == 0) return write_result(true, nb::str(""), nb::int_(0));
    bool deleted = false;
    try {
        // Parallel lists: the id at a position belongs to the text at the same position, which
        // holds because both are filled from one record in one pass.
        nb::list texts, ids;
        for (nb::handle record : this_module.attr("Element").attr("from_list_dict")(elements)) {
            // Read before the delete below, so a record whose metadata has no `chunk_id` attribute
            // fails while the old chunks are still stored.
            ids.append(record.attr("metadata").attr("chunk_id"));
            texts.append(record.attr("text"));
        }
        // The file's earlier chunks go first, so that its chunks are replaced.
        run_store(self, "delete_by_document_id", file_id);
        // From here on a failure is reported as one that came after the old chunks were removed.
        deleted = true;
        // The insert goes straight to the engine held in the store's `instance`. It is an ordinary
        // call that returns no awaitable to drive, which is why it does not use `run_store`.
        self.attr(names::graph_store).attr(names::instance).attr("insert")("input"_a = texts, "ids"_a = ids);
        // Recorded only after the insert succeeded. A later replace or delete of the file relies
        // on this record to know which chunks to remove.
        run_store(self, "map_file_id_to_chunk_ids_using_graph", file_id, ids);
        return write_result(true, nb::str(""), nb::int_(length(elements)));
    } catch (nb::python_error &e) {
        // Errors that do not count as ordinary are passed on; the rest become a failed result that
        // also tells whether the delete had happened.
        if (!is_ordinary_error(e)) throw;
        return replace_failed(e, deleted);
    }
}

nb::dict delete_file_chunks(nb::handle self, nb::handle file_id, nb::kwargs) {
    // Uses the same store operation as the replace in `index_file_chunks`, so both remove the
    // chunks recorded for the file id.
    return reported_status([&] { run_store(self, "delete_by_document_id", file_id); });
}

nb::dict delete_chunk(nb::handle self, nb::handle chunk_id, nb::handle, nb::kwargs) {
    // The store's `delete` works on a chunk id, unlike `delete_by_document_id`, which takes the
    // file's id.
    return reported_status([&] { run_store(self, "delete", chunk_id); });
}

void init(nb::module_ &m) {
    using nb::arg;
    // Bound lazily, unlike the names below, because only `run_on` needs it: loading this module
    // does not itself ask for LightRAG.
    bind_names_lazily(m, "lightrag.lightrag", {"always_get_an_event_loop"});
    bind_names(m, "vorn_datastore.graph_data_store.light_rag_data_store", {"BaseLightRAGDataStore"});
    bind_names(m, "vorn_tavrine.indexer.graph.graph_rag_indexer", {"BaseGraphRAGIndexer"});
    bind_names(m, "vorn_tavrine.model.element", {"Element"});
    ClassBuilder builder(m, kClass);
    builder.base(m.attr("BaseGraphRAGIndexer"))
        .doc(
            "Indexes a file's chunks into the LightRAG engine of a LightRAG data store.\n\n"
            "Each chunk's text goes to the engine under its `chunk_id`, and the store records which chunks\n"
            "the file holds. `index_file_chunks` replaces the file's earlier chunks (deleted by file id\n"
            "first); a file or a single chunk can be deleted. The engine resolves entities itself.\n"
            "Reading, paging, updating and single-chunk indexing are not offered. The indexer pickles with its\n"
            "store, initialised again on the other side, when the store's class says how it pickles: the LightRAG\n"
            "engine itself does not.\n\n"
            "Example::\n\n"
            "    store = LightRAGDataStore(working_dir, llm_model_func, embedding_func)\n"
            "    indexer = LightRAGGraphRAGIndexer(graph_store=store)\n"
            "    indexer.index_file_chunks([{\"text\": \"...\", \"metadata\": {\"source\": \"a.pdf\",\n"
            "        \"source_type\": \"pdf\", \"loaded_datetime\": \"2025-01-01T00:00:00\",\n"
            "        \"chunk_id\": \"c1\", \"file_id\": \"f1\"}}], file_id=\"f1\")")
        .def("__init__", &init_indexer, nb::sig("def __init__(self, graph_store: BaseLightRAGDataStore) -> None"),
             arg("graph_store"), "Keeps the store and initialises it once.")
        .def("resolve_entities", &resolve_entities, nb::sig("def resolve_entities(self) -> None"),
             "Does nothing: the engine resolves entities while it indexes.")
        .def("index_file_chunks", &index_file_chunks, nb::sig(sig::index_file_chunks_or_none), arg("elements").none(),
             arg("file_id"), arg("kwargs"),
             "Replaces the file's chunks: deletes what the store recorded for it, then indexes these.");
    def_get_file_chunks_not_offered(builder, kClass);
    builder.def("delete_file_chunks", &delete_file_chunks, nb::sig(sig::delete_file_chunks), arg("file_id"),
                arg("kwargs"), "Deletes every chunk the store recorded for the file.");
    def_chunk_writes_not_offered(builder, kClass);
    def_chunk_reads_and_updates_not_offered(builder, kClass);
    // The finished class is kept because the two calls below work on it, so `build()` has to come
    // first.
    nb::object cls = builder
                         .def("delete_chunk", &delete_chunk, nb::sig(sig::delete_chunk), arg("chunk_id"),
                              arg("file_id"), arg("kwargs"), "Deletes one chunk (`file_id` is not used).")
                         .build();
    // `store_settings` handles the store on the way out and may refuse it; `reopen_store` handles
    // it on the way in.
    travel_as_settings(cls, {{"_graph_store", &store_settings, &reopen_store}});
    copy_shares_everything(cls);
}

}  // namespace
}  // namespace vt::indexer::graph

VT_MODULE(vt::indexer::graph::kModule, vt::indexer::graph::init);
