// `FulltextDBIndexer`: the indexer contract over the full-text capability of a
// data store chosen per call (`db_engine`, `db_config`), kept in a
// least-recently-used cache of the instance. Chunks are stored as platform
// `Chunk` records, without embeddings.
#include <string>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::fulltext {
namespace {

// Stores, reads, updates and deletes text chunks through the full-text side of a data store that
// each call names in its options. A call resolves its store through the instance; writes then turn
// element mappings into Chunk records and check their ids before the store sees them. Shared steps
// are reached through Python attributes of self, so an override in a subclass takes part in the
// flow. Replacing a file follows a fixed order: check everything, delete the old chunks, then
// write in batches.
constexpr const char *kModule = "vorn_tavrine.indexer.fulltext.fulltext_db_indexer";
constexpr const char *kFileIdKey = "metadata.file_id";
constexpr const char *kChunkIdKey = "metadata.chunk_id";

// Methods fetch imported names from the Python module when they run, so rebinding one on the
// module affects later calls. The string in kModule has to stay equal to the name registered with
// VT_MODULE.
const ModuleHandle this_module{kModule};
nb::handle mod() { return this_module.get(); }
nb::object logger(nb::handle self) { return self.attr("logger"); }

// ------------------------------------------------------------ construction --

void init_indexer(nb::handle self, nb::handle data_store_map, nb::handle cache_size, nb::handle retryable) {
    init_store_cache(self, mod(), data_store_map, cache_size, retryable);
}

// ------------------------------------------------------------------ checks --

void validate_index_params(nb::handle, nb::handle batch_size, nb::handle max_retries) {
    check_batch_options(batch_size, max_retries, "max_retries must be non-negative");
}

// Tests for truth, not mere presence: a missing attribute reads as None, and an empty id is
// refused like a missing one. An element lacking both ids reports chunk_id, which is tested first.
void validate_chunk_metadata(nb::handle, nb::handle element) {
    nb::object metadata = element.attr("metadata");
    if (!truthy(nb::getattr(metadata, "chunk_id", nb::none())))
        raise(PyExc_ValueError, "Missing required metadata field: 'chunk_id'");
    if (!truthy(nb::getattr(metadata, "file_id", nb::none())))
        raise(PyExc_ValueError, "Missing required metadata field: 'file_id'");
}

// --------------------------------------------------------- data-store cache --

nb::object get_or_create_datastore_instance(nb::handle self, nb::handle db_engine, nb::handle db_config) {
    check_store_options(self, db_engine, db_config, "fulltext");
    // A dictionary cannot be a cache key, so the configuration is made hashable here and turned
    // back into a dictionary when the store is built.
    nb::object frozen = mod().attr("dict_to_hashable")(db_config);
    // Called through self so that the instance's cache can answer; running the C++ function below
    // directly would build a new store each time.
    return self.attr("_create_datastore_instance_cached")(frozen, db_engine);
}

nb::object create_datastore_instance_cached(nb::handle self, nb::handle db_config_hashable, nb::handle db_engine) {
    nb::handle m = mod();
    log::debug(logger(self), "Creating fulltext datastore instance with LRU cache");
    nb::object config = m.attr("hashable_to_dict")(db_config_hashable);
    nb::object cls = self.attr("data_store_map")[db_engine];
    nb::object filter = m.attr("filter_kwargs_by_signature");
    // One configuration serves both the constructor and with_fulltext, so it is filtered against
    // each signature separately. Otherwise a key meant for one would reach the other as an
    // unexpected keyword.
    nb::object store = call_kw(cls, filter(cls, config));
    nb::object with_fulltext = store.attr("with_fulltext");
    // The return value is dropped: the call is made for its effect on the store, whose `fulltext`
    // attribute callers read afterwards.
    call_kw(with_fulltext, filter(with_fulltext, config));
    return store;
}

// --------------------------------------------------------- call options --

// The full-text capability of the data store a call names with its required
// options `db_engine` and `db_config`.
nb::object fulltext_capability(nb::handle self, nb::handle kwargs) {
    nb::object db_engine = required_option(kwargs, "db_engine");
    nb::object db_config = required_option(kwargs, "db_config");
    return self.attr("_get_or_create_datastore_instance")(db_engine, db_config).attr("fulltext");
}

// What a batch write reads of its options, in this order: the store options,
// `batch_size` and `max_retries` (checked before the store is opened), then
// the store's full-text capability.
struct BatchWrite {
    // The engine and configuration are kept because index_file_chunks hands them on to
    // delete_file_chunks, which resolves the store for itself.
    nb::object db_engine, db_config, batch_size, max_retries, fulltext;
};

BatchWrite batch_write(nb::handle self, nb::handle kwargs) {
    nb::handle m = mod();
    BatchWrite w;
    w.db_engine = required_option(kwargs, "db_engine");
    w.db_config = required_option(kwargs, "db_config");
    w.batch_size = kwarg(kwargs, "batch_size", m.attr("DEFAULT_BATCH_SIZE"));
    w.max_retries = kwarg(kwargs, "max_retries", m.attr("DEFAULT_MAX_RETRIES"));
    self.attr("_validate_index_params")(w.batch_size, w.max_retries);
    w.fulltext = self.attr("_get_or_create_datastore_instance")(w.db_engine, w.db_config).attr("fulltext");
    return w;
}

// ------------------------------------------------------------------ batches --

nb::list split(nb::handle, nb::handle full_list, nb::handle batch_size) {
    return split_into_batches(full_list, batch_size);
}

// Sends the batches one after another, each with up to max_retries + 1 attempts and no pause
// between them. With max_retries 2, attempt runs through 0, 1 and 2. The first batch that finally
// fails ends the run by raising: batches already sent are not rolled back and later ones are not
// tried.
void process_batches(nb::handle self, nb::handle batches, nb::handle fulltext, nb::handle max_retries) {
    nb::handle m = mod();
    // Wrapped once and reused for each attempt. The loop relies on the wrapper returning only when
    // the write is over, so that its errors surface inside the try block.
    nb::object create = m.attr("syncify")(fulltext.attr("create"));
    // Exception matching takes a class or a tuple of classes, so a list of retryable types is
    // copied into a tuple.
    nb::object retryable = nb::steal(PySequence_Tuple(self.attr("retryable_exceptions").ptr()));
    if (!retryable.is_valid()) throw nb::python_error();
    Py_ssize_t last_attempt = PyNumber_AsSsize_t(max_retries.ptr(), PyExc_OverflowError);
    // -1 is also a legal conversion result, so the error indicator decides whether the conversion
    // failed.
    if (last_attempt == -1 && PyErr_Occurred()) throw nb::python_error();
    nb::object log = logger(self);
    long number = 0;
    for (nb::handle batch : nb::iter(batches)) {
        ++number;
        for (Py_ssize_t attempt = 0; attempt <= last_attempt; ++attempt) {
            try {
                create(batch);
                break;
            } catch (nb::python_error &e) {
                // Retryable types are sorted out first and get a warning and another attempt;
                // after the last attempt the original exception leaves unchanged. Other ordinary
                // errors are logged and raised at once.
                if (e.matches(retryable)) {
                    log_args(log, "warning", "Attempt %d for batch #%d failed: %s", nb::int_(attempt + 1),
                             nb::int_(number), e.value());
                    if (attempt == last_attempt) throw;
                    continue;
                }
                if (!is_ordinary_error(e)) throw;
                // The log call needs the error as separate Python objects for exc_info, so it goes
                // back into the interpreter's error indicator and is fetched from there. Fetching
                // also clears the indicator, which must be empty while the logger runs Python
                // code.
                e.restore();
                nb::object type, value, tb;
                {
                    PyObject *t, *v, *b;
                    PyErr_Fetch(&t, &v, &b);
                    PyErr_NormalizeException(&t, &v, &b);
                    type = nb::steal(t), value = nb::steal(v), tb = nb::steal(b);
                }
                log.attr("error")("Batch #%d failed: %s: %s", nb::int_(number), class_name(value), value,
                                  nb::arg("exc_info") = nb::make_tuple(type, value, tb.is_valid() ? tb : nb::none()));
                // PyErr_Restore takes over the references, hence release(). The new python_error
                // then picks up the same exception, so the caller sees its original type, value
                // and traceback.
                PyErr_Restore(type.release().ptr(), value.release().ptr(),
                              tb.is_valid() ? tb.release().ptr() : nullptr);
                throw nb::python_error();
            }
        }
    }
}

// ------------------------------------------------------------------- writes --

nb::dict index_chunks(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::handle m = mod();
    BatchWrite w = batch_write(self, kwargs);

    nb::object element_cls = m.attr("Element");
    nb::object parsed = element_cls.attr("from_list_dict")(elements);
    nb::object validate = self.attr("_validate_chunk_metadata");
    // The whole list is checked before the first batch is written, so one bad element stops the
    // call with nothing stored.
    for (nb::handle e : nb::iter(parsed)) validate(e);
    nb::object chunks = element_cls.attr("to_list_chunk")(parsed);
    nb::object batches = self.attr("_split_into_batches")(chunks, w.batch_size);
    log_args(logger(self), "info", "Split data into %d batches.", nb::int_(length(batches)));
    self.attr("_process_batches")(batches, w.fulltext, w.max_retries);
    nb::int_ total(length(elements));
    log_args(logger(self), "info", "Finished indexing %d chunks", total);
    return write_result(true, nb::str(""), total);
}

// Writes one record with a single create call, without batches or retries. Errors from the store
// propagate, and the result carries the id of the converted chunk rather than a value read from
// the input mapping.
nb::dict index_chunk(nb::handle self, nb::handle element, nb::kwargs kwargs) {
    nb::handle m = mod();
    nb::object fulltext = fulltext_capability(self, kwargs);
    nb::object parsed = m.attr("Element").attr("from_dict")(element);
    self.attr("_validate_chunk_metadata")(parsed);
    nb::object chunk = parsed.attr("to_chunk")();
    run_with_arg(m, fulltext.attr("create"), chunk);
    return chunk_result(true, nb::str(""), chunk.attr("id"));
}

// -------------------------------------------------------------------- reads --

nb::dict get_file_chunks(nb::handle self, nb::handle file_id, nb::handle page, nb::handle size, nb::kwargs kwargs) {
    // The bindings let None through for page and size, so both are handed over as raw objects. An
    // error raised here comes before a store is opened.
    const PageRequest request(page, size);
    nb::handle m = mod();
    nb::object fulltext = fulltext_capability(self, kwargs);
    nb::object filters = file_filter(m, file_id);
    nb::object chunks = retrieve_page(m, fulltext, filters, request);
    // A short first page is the whole file: its length is the count.
    const Py_ssize_t returned = length(chunks);
    nb::object total;
    // With size 20, a first page of 7 chunks gives total 7 without a second query. A first page of
    // 20 may have more behind it, and a later page does not show how many came before, so both ask
    // the store to count with the same filters.
    if (request.first() && returned < request.size()) {
        total = nb::int_(returned);
    } else {
        nb::dict size_kwargs;
        size_kwargs["filters"] = filters;
        total = run_with_kwargs(m, fulltext.attr("get_size"), size_kwargs);
    }
    return page_result(m, chunks, request.pagination(total));
}

nb::object get_chunk(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::kwargs kwargs) {
    nb::handle m = mod();
    nb::object fulltext = fulltext_capability(self, kwargs);
    return retrieve_chunk(m, fulltext, chunk_id, file_id);
}

// Looks the chunk up through the instance's own `get_chunk`.
nb::object lookup(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::handle db_engine,
                  nb::handle db_config) {
    // The store options go along as keywords because get_chunk reads them from its kwargs. An
    // override of get_chunk therefore also decides what the two update methods regard as stored.
    return self.attr("get_chunk")(nb::arg("chunk_id") = chunk_id, nb::arg("file_id") = file_id,
                                  nb::arg("db_engine") = db_engine, nb::arg("db_config") = db_config);
}

// ------------------------------------------------------------------ updates --

nb::dict update_chunk(nb::handle self, nb::handle element, nb::kwargs kwargs) {
    nb::handle m = mod();
    nb::object db_engine = required_option(kwargs, "db_engine");
    nb::object db_config = required_option(kwargs, "db_config");
    nb::object store = self.attr("_get_or_create_datastore_instance")(db_engine, db_config);
    nb::object fulltext = store.attr("fulltext");
    nb::object element_cls = m.attr("Element");
    nb::object parsed = element_cls.attr("from_dict")(element);
    self.attr("_validate_chunk_metadata")(parsed);
    nb::object metadata = parsed.attr("metadata");
    nb::object chunk_id = metadata.attr("chunk_id"), file_id = metadata.attr("file_id");
    nb::object log = logger(self);
    log_args(log, "info", "Updating chunk '%s' for file_id '%s'", chunk_id, file_id);

    // The lookup comes before the delete, so an update of a chunk that is not stored returns a
    // failed result and writes nothing.
    nb::object existing = lookup(self, chunk_id, file_id, db_engine, db_config);
    if (existing.is_none()) {
        log_args(log, "warning", "Chunk not found for chunk_id '%s' and file_id '%s'", chunk_id, file_id);
        return chunk_result(false, str(chunk_not_found(chunk_id, file_id)), chunk_id);
    }
    // Both records are built before anything is deleted, so that a failed
    // write can put the old one back.
    nb::object replacement = parsed.attr("to_chunk")();
    // get_chunk gives an element mapping, so the old version takes the same route as the new one,
    // from_dict then to_chunk, to become a record for create.
    nb::object previous = element_cls.attr("from_dict")(existing).attr("to_chunk")();
    nb::dict delete_kwargs;
    delete_kwargs["filters"] = chunk_filter(m, chunk_id, file_id);
    run_with_kwargs(m, fulltext.attr("delete"), delete_kwargs);
    try {
        run_with_arg(m, fulltext.attr("create"), replacement);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        // The message names the write error first and then says whether the old record came back.
        // The result is a failure even when the restore worked, since the requested update did not
        // happen.
        std::string message = cat("Failed to write the updated chunk '", plain_text(chunk_id), "' for file_id '",
                                  plain_text(file_id), "': ", plain_text(e.value()));
        try {
            run_with_arg(m, fulltext.attr("create"), previous);
            message += "; the previous version of the chunk was restored";
        } catch (nb::python_error &restore_error) {
            if (!is_ordinary_error(restore_error)) throw;
            message += cat("; restoring the previous version failed: ", plain_text(restore_error.value()));
        }
        // Passed as an argument of "%s" so that percent signs in the error text are not read as
        // format directives.
        log_args(log, "error", "%s", str(message));
        return chunk_result(false, str(message), chunk_id);
    }
    log_args(log, "info", "Updated chunk '%s' for file_id '%s'", chunk_id, file_id);
    return chunk_result(true, nb::str(""), chunk_id);
}

// Reduces the given mapping to a patch and leaves the write to update_chunk_metadata_values. The
// chunk's existence is tested before the patch is built, so a missing chunk is reported as a
// failure even when there is nothing to change.
nb::dict update_chunk_metadata(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::handle metadata,
                               nb::kwargs kwargs) {
    nb::handle m = mod();
    nb::object db_engine = required_option(kwargs, "db_engine");
    nb::object db_config = required_option(kwargs, "db_config");
    nb::object store = self.attr("_get_or_create_datastore_instance")(db_engine, db_config);
    nb::object fulltext = store.attr("fulltext");
    nb::object log = logger(self);
    log_args(log, "info", "Updating chunk metadata for chunk '%s' in file_id '%s'", chunk_id, file_id);
    if (lookup(self, chunk_id, file_id, db_engine, db_config).is_none()) {
        log_args(log, "warning", "Chunk not found for chunk_id '%s' and file_id '%s'", chunk_id, file_id);
        return status_failed(chunk_not_found(chunk_id, file_id));
    }
    nb::object identity = m.attr("CHUNK_IDENTITY_METADATA_KEYS");
    nb::dict patch;
    nb::object items = nb::steal(PyMapping_Items(metadata.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle pair : nb::iter(items)) {
        nb::object key = item(pair, 0);
        // The two ids are how other methods find the record, so they are dropped rather than
        // altered. For example, {"chunk_id": "c9", "page": 3} becomes the patch {"page": 3}.
        if (!contains(identity, key)) patch[key] = item(pair, 1);
    }
    // An empty mapping, or one with only identity keys, counts as success without a write.
    if (PyDict_GET_SIZE(patch.ptr()) == 0) {
        log_args(log, "info", "No updatable metadata fields for chunk '%s' in file_id '%s'; nothing to update",
                 chunk_id, file_id);
        return status_ok();
    }
    update_chunk_metadata_values(m, fulltext, chunk_id, file_id, patch);
    log_args(log, "info", "Updated chunk metadata for chunk '%s' in file_id '%s'", chunk_id, file_id);
    return status_ok();
}

// ------------------------------------------------------------------ deletes --

// Elasticsearch and OpenSearch stores delete with conflicts="proceed".
nb::dict delete_by_filter(nb::handle, nb::handle datastore, nb::handle filters) {
    nb::handle m = mod();
    const bool proceed =
        is_instance(datastore, nb::make_tuple(m.attr("ElasticsearchDataStore"), m.attr("OpenSearchDataStore")));
    // The bound method is handed over uncalled; delete_outcome gives back the mapping whose
    // `deleted` and `version_conflicts` entries both delete methods read.
    nb::object delete_operation = datastore.attr("fulltext").attr("delete");
    return delete_outcome(m, delete_operation, filters, proceed);
}

// Makes a single attempt, unlike the file delete, and turns a reported conflict into a failed
// result that asks the caller to try again. The chunk is not looked up first, so a delete that
// matches nothing and reports no conflict still succeeds.
nb::dict delete_chunk(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::kwargs kwargs) {
    nb::handle m = mod();
    nb::object db_engine = required_option(kwargs, "db_engine");
    nb::object db_config = required_option(kwargs, "db_config");
    // Opened outside the try block, so a not-found error raised while opening the store is not
    // taken for a missing index.
    nb::object store = self.attr("_get_or_create_datastore_instance")(db_engine, db_config);
    nb::object log = logger(self);
    try {
        nb::object response = self.attr("_delete_by_filter")(store, chunk_filter(m, chunk_id, file_id));
        nb::object conflicts = response.attr("get")("version_conflicts", 0);
        if (compare(conflicts, nb::int_(0), Py_GT)) {
            log_args(log, "warning",
                     "Delete-by-query skipped chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%d) due to "
                     "conflicts='proceed'; the chunk was not deleted.",
                     chunk_id, file_id, response.attr("get")("deleted"), conflicts);
            return status_failed(cat("Delete skipped for chunk '", plain_text(chunk_id), "' in file_id '",
                                     plain_text(file_id), "' due to ", plain_text(conflicts),
                                     " version conflict(s); the chunk was concurrently modified and not deleted. "
                                     "Try again in a few seconds."));
        }
        log_args(log, "info", "Deleted chunk '%s' for file_id '%s'", chunk_id, file_id);
        return status_ok();
    } catch (nb::python_error &e) {
        // Without an index there is nothing stored to remove, so the call succeeds; other errors
        // propagate.
        if (!is_store_not_found(m, e)) throw;
        log_args(log, "info", "Index not found for chunk '%s' in file_id '%s', nothing to delete", chunk_id, file_id);
        return status_ok();
    }
}

// Repeats the delete until a pass reports no version conflicts, with no wait in between. The same
// filter can be run again because records already removed no longer match it.
nb::dict delete_file_chunks(nb::handle self, nb::handle file_id, nb::kwargs kwargs) {
    nb::handle m = mod();
    nb::object db_engine = required_option(kwargs, "db_engine");
    nb::object db_config = required_option(kwargs, "db_config");
    nb::object max_retries = kwarg(kwargs, "max_retries", m.attr("DEFAULT_MAX_RETRIES"));
    if (compare(max_retries, nb::int_(0), Py_LT)) raise(PyExc_ValueError, "max_retries must be non-negative");
    nb::object store = self.attr("_get_or_create_datastore_instance")(db_engine, db_config);
    nb::object filters = file_filter(m, file_id);
    // Adding Python integers cannot overflow, so the range is checked once, in the conversion
    // below. With max_retries 3 the total is 4 and attempt runs from 1 to 4; with 0 there is a
    // single pass.
    nb::object total = nb::steal(PyNumber_Add(max_retries.ptr(), nb::int_(1).ptr()));
    if (!total.is_valid()) throw nb::python_error();
    Py_ssize_t attempts = PyNumber_AsSsize_t(total.ptr(), PyExc_OverflowError);
    if (attempts == -1 && PyErr_Occurred()) throw nb::python_error();
    nb::object log = logger(self);
    try {
        nb::object last_conflicts = nb::int_(0);
        for (Py_ssize_t attempt = 1; attempt <= attempts; ++attempt) {
            nb::object response = self.attr("_delete_by_filter")(store, filters);
            last_conflicts = response.attr("get")("version_conflicts", 0);
            if (equal(last_conflicts, nb::int_(0))) {
                log_args(log, "info", "Deleted documents for file_id '%s'", file_id);
                return status_ok();
            }
            log_args(log, "warning",
                     "Delete attempt %d/%d for file_id '%s' had %d version conflict(s) (deleted=%s); retrying...",
                     nb::int_(attempt), total, file_id, last_conflicts, response.attr("get")("deleted"));
        }
        // Reached only when each pass had conflicts. The failure is returned, not raised, and
        // index_file_chunks reads it to decide whether it may write.
        return status_failed(cat("Delete for file_id '", plain_text(file_id), "' still had ",
                                 plain_text(last_conflicts), " version conflict(s) after ", plain_text(total),
                                 " attempt(s)."));
    } catch (nb::python_error &e) {
        if (!is_store_not_found(m, e)) throw;
        log_args(log, "info", "Index not found for file_id '%s', nothing to delete", file_id);
        return status_ok();
    }
}

// --------------------------------------------------------- file replacement --

nb::dict index_file_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs kwargs) {
    nb::handle m = mod();
    BatchWrite w = batch_write(self, kwargs);

    // Every element is converted and checked before the file's stored chunks
    // are deleted: a list that cannot be stored leaves them in place.
    nb::object element_cls = m.attr("Element");
    nb::object parsed = element_cls.attr("from_list_dict")(elements);
    nb::object validate = self.attr("_validate_chunk_metadata");
    for (nb::handle e : nb::iter(parsed)) {
        validate(e);
        nb::object meta = e.attr("metadata");
        nb::object own = meta.attr("file_id");
        // The delete uses the file_id argument while each record keeps its own, so the two must
        // agree. Otherwise indexing file "a" with a chunk marked "b" would clear "a" and add a
        // chunk to "b".
        if (!equal(own, file_id))
            raise(PyExc_ValueError,
                  cat("Chunk '", plain_text(meta.attr("chunk_id")), "' has file_id '", plain_text(own),
                      "', not the file_id '", plain_text(file_id), "' being indexed"));
    }
    nb::object chunks = element_cls.attr("to_list_chunk")(parsed);

    nb::object log = logger(self);
    log_args(log, "info", "Cleaning up existing documents for file_id '%s'", file_id);
    // Only the store options are passed on, so this delete repeats according to
    // DEFAULT_MAX_RETRIES, while the caller's max_retries governs the batch writes.
    nb::object cleanup = self.attr("delete_file_chunks")(
        nb::arg("file_id") = file_id, nb::arg("db_engine") = w.db_engine, nb::arg("db_config") = w.db_config);
    // New chunks are not written beside old ones that could not be removed; the delete's message
    // is returned with total 0.
    if (!truthy(cleanup["success"])) return write_result(false, cleanup["error_message"], nb::int_(0));

    nb::object batches = self.attr("_split_into_batches")(chunks, w.batch_size);
    log_args(log, "info", "Split data into %d batches.", nb::int_(length(batches)));
    self.attr("_process_batches")(batches, w.fulltext, w.max_retries);
    log_args(log, "info", "Finished indexing data for file_id '%s'", file_id);
    return write_result(true, nb::str(""), nb::int_(length(elements)));
}

}  // namespace
}  // namespace vt::indexer::fulltext

namespace {

// Fills the Python module, then builds the class. The names bound first are fetched at call time
// by the C++ methods through mod(), or by shared helpers that receive the module, so one that
// looks unused here may still be needed. BaseIndexer has to be bound before the builder reads it
// as the base.
void init(nb::module_ &m) {
    using namespace vt::indexer::fulltext;
    using namespace vt::indexer;
    using nb::arg;
    bind_store_errors(m);
    vt::bind_names(m, "vorn_core.concurrency", {"syncify"});
    vt::bind_names(m, "vorn_datastore.data_store",
                   {"ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore"});
    vt::bind_names(m, "vorn_datastore.core.filters", {"QueryOptions", "eq", "and_"});
    vt::bind_names(m, "vorn_datastore.constants", {"CHUNK_KEYS"});
    vt::bind_names(m, "vorn_tavrine.indexer.utils",
                   {"dict_to_hashable", "hashable_to_dict", "filter_kwargs_by_signature"});
    vt::bind_names(m, "vorn_tavrine.model.element", {"Element"});
    vt::bind_names(m, "vorn_tavrine.indexer.base_indexer", {"BaseIndexer"});
    vt::log::bind_logger_manager(m);

    bind_store_defaults(m);
    m.attr("METADATA_FILE_ID_KEY") = kFileIdKey;
    m.attr("METADATA_CHUNK_ID_KEY") = kChunkIdKey;
    m.attr("CHUNK_IDENTITY_METADATA_KEYS") = nb::make_tuple("chunk_id", "file_id");

    vt::ClassBuilder builder(m, "FulltextDBIndexer");
    builder.base(m.attr("BaseIndexer"))
        .doc(
            "Indexes chunk elements into the full-text capability of a Chroma, Elasticsearch or OpenSearch\n"
            "data store named per call by the options `db_engine` and `db_config`.\n\n"
            "Data stores are created on first use and kept in a least-recently-used cache of `cache_size`\n"
            "entries, keyed by the configuration and the engine. Batch writes are retried after the\n"
            "`retryable_exceptions` (connection failures and time-outs by default).");
    // The constructor is bound first and the chain continues on the returned builder. The
    // underscore methods at its end must stay bound under these names, because the C++ code calls
    // them through self.
    def_store_cache_init(builder, &init_indexer)
        .def("index_file_chunks", &index_file_chunks, nb::sig(sig::index_file_chunks), arg("elements"), arg("file_id"),
             arg("kwargs"),
             "Replaces every stored chunk of `file_id` by `elements` (all checked before anything is deleted).")
        .def("get_file_chunks", &get_file_chunks, nb::sig(sig::get_file_chunks), arg("file_id"), arg("page").none() = 0,
             arg("size").none() = 20, arg("kwargs"),
             "Page `page` of the file's chunks, `size` per page, in metadata `order`.")
        .def("delete_file_chunks", &delete_file_chunks, nb::sig(sig::delete_file_chunks), arg("file_id"), arg("kwargs"),
             "Deletes the file's chunks, repeating the delete (`max_retries` times) while records conflict.")
        .def("index_chunks", &index_chunks, nb::sig(sig::index_chunks), arg("elements"), arg("kwargs"),
             "Writes the chunks in batches of `batch_size`, replacing stored chunks with the same ids.")
        .def("index_chunk", &index_chunk, nb::sig(sig::index_chunk), arg("element"), arg("kwargs"), "Writes one chunk.")
        .def("get_chunk", &get_chunk, nb::sig(sig::get_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
             "The stored chunk as an element mapping, or None.")
        .def("update_chunk", &update_chunk, nb::sig(sig::update_chunk), arg("element"), arg("kwargs"),
             "Replaces a stored chunk's text and metadata; the old record is put back when the write fails.")
        .def("update_chunk_metadata", &update_chunk_metadata, nb::sig(sig::update_chunk_metadata), arg("chunk_id"),
             arg("file_id"), arg("metadata"), arg("kwargs"),
             "Writes the given metadata keys (not `chunk_id` or `file_id`) into a stored chunk.")
        .def("delete_chunk", &delete_chunk, nb::sig(sig::delete_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
             "Deletes one chunk.")
        .def("_validate_index_params", &validate_index_params, arg("batch_size").none(), arg("max_retries").none())
        .def("_validate_chunk_metadata", &validate_chunk_metadata, arg("element"))
        .def("_delete_by_filter", &delete_by_filter, arg("datastore_instance"), arg("filters"))
        .def("_get_or_create_datastore_instance", &get_or_create_datastore_instance, arg("db_engine").none(),
             arg("db_config").none())
        .def("_create_datastore_instance_cached", &create_datastore_instance_cached, arg("db_config_hashable").none(),
             arg("db_engine").none())
        .def("_split_into_batches", &split, arg("full_list"), arg("batch_size"))
        .def("_process_batches", &process_batches, arg("batches"), arg("fulltext"), arg("max_retries"))
        .build();
    // Has to follow build(), since the class is fetched here as an attribute of the module.
    vt::indexer::travel_with_store_cache(m.attr("FulltextDBIndexer"));
}

}  // namespace

VT_MODULE("vorn_tavrine.indexer.fulltext.fulltext_db_indexer", init);
