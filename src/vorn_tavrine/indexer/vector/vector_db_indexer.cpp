// `VectorDBIndexer`: the indexer contract over a vector store chosen per call
// (`em_invoker_kwargs`, `db_engine`, `db_config`). Chunk text is embedded with
// the call's embedding model and written with its vector; reads go through the
// store's full-text capability. Data stores, each with its own embedding
// invoker, are kept in a least-recently-used cache of the instance.
#include <string>
#include <tuple>

#include "core/logging.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/indexer/indexer_common.hpp"

namespace vt::indexer::vector {
namespace {

// Each public call reads its three options, resolves them to a cached data store and works through
// that store's capabilities. Writes turn element mappings into stamped chunks, pair each chunk
// with its vector, and send the pairs to create_from_vector with retries; deletes repeat while
// records conflict. Setup runs outside the try blocks and raises, while ordinary errors of a write
// or delete become a failed result. Many steps are called as attributes of self or of the Python
// module, so init must have bound them, and init_indexer must have prepared the instance's cache.
constexpr const char *kModule = "vorn_tavrine.indexer.vector.vector_db_indexer";
const ModuleHandle this_module{kModule};
nb::handle mod() { return this_module.get(); }
// Deletes that leave records behind because they changed meanwhile are
// repeated this many times before they are reported as failed.
constexpr long kDeleteRepeats = 3;

nb::object logger(nb::handle self) { return self.attr("logger"); }

struct CallOptions {
    nb::object em_invoker_kwargs, db_engine, db_config;
};

CallOptions read_options(nb::handle kwargs) {
    CallOptions o;
    o.em_invoker_kwargs = required_option(kwargs, "em_invoker_kwargs");
    o.db_engine = required_option(kwargs, "db_engine");
    o.db_config = required_option(kwargs, "db_config");
    return o;
}

// Goes through the instance's method, so its option checks and cache lookup apply to each call.
// The public methods do this outside their own try blocks, which is why a bad engine or setting is
// raised to the caller instead of being reported in a result.
nb::object resolve(nb::handle self, const CallOptions &o) {
    return self.attr("_get_or_create_datastore_instance")(o.em_invoker_kwargs, o.db_engine, o.db_config);
}

// What a batch write reads of its options, in this order: the call options,
// `batch_size` and `max_retries` (checked before the store is opened), then
// the store's vector capability.
struct BatchWrite {
    CallOptions options;
    nb::object batch_size, max_retries, vector_capability;
};

BatchWrite batch_write(nb::handle self, nb::handle kwargs) {
    BatchWrite w;
    w.options = read_options(kwargs);
    w.batch_size = kwarg(kwargs, "batch_size", this_module.attr("DEFAULT_BATCH_SIZE"));
    w.max_retries = kwarg(kwargs, "max_retries", this_module.attr("DEFAULT_MAX_RETRIES"));
    self.attr("_validate_index_params")(w.batch_size, w.max_retries);
    w.vector_capability = resolve(self, w.options).attr("vector");
    return w;
}

// ------------------------------------------------------------ construction --

void init_indexer(nb::handle self, nb::handle data_store_map, nb::handle cache_size, nb::handle retryable) {
    init_store_cache(self, mod(), data_store_map, cache_size, retryable);
}

// The message states the rule for max_retries: 0 is allowed, and write_payload still makes one
// attempt for it.
void validate_index_params(nb::handle, nb::handle batch_size, nb::handle max_retries) {
    check_batch_options(batch_size, max_retries, "max_retries must be greater than or equal to 0");
}

// Checks the options, then freezes both setting mappings, because the cached creator needs
// hashable arguments for its key. The full embedding settings, credentials included, are part of
// that key, so a call with another credential gets another store. An empty mapping is refused here
// with ValueError; an absent option has already failed in read_options.
nb::object get_or_create_datastore_instance(nb::handle self, nb::handle em_invoker_kwargs, nb::handle db_engine,
                                            nb::handle db_config) {
    if (em_invoker_kwargs.is_none() || !truthy(em_invoker_kwargs))
        raise(PyExc_ValueError, "em_invoker_kwargs is required");
    check_store_options(self, db_engine, db_config, "vector");
    nb::object to_hashable = this_module.attr("dict_to_hashable");
    nb::object em_frozen = to_hashable(em_invoker_kwargs);
    nb::object db_frozen = to_hashable(db_config);
    return self.attr("_create_datastore_instance_cached")(em_frozen, db_frozen, db_engine);
}

// Does its work when the cache has no entry for the three arguments. The frozen settings are
// turned back into dicts, since build_em_invoker takes them as keywords and
// create_datastore_instance merges them. A new invoker is built with each new store, so the store
// embeds with the model of its own configuration.
nb::object create_datastore_instance_cached(nb::handle self, nb::handle em_hashable, nb::handle db_hashable,
                                            nb::handle db_engine) {
    log::debug(logger(self), "Creating datastore instance with LRU cache");
    nb::object to_dict = this_module.attr("hashable_to_dict");
    nb::object em_kwargs = to_dict(em_hashable);
    nb::object db_config = to_dict(db_hashable);
    nb::object cls = subscript(self.attr("data_store_map"), db_engine);
    nb::object invoker = call_kw(this_module.attr("build_em_invoker"), em_kwargs);
    return this_module.attr("create_datastore_instance")(invoker, db_config, cls);
}

// ------------------------------------------------------------ batch writes --

nb::list split(nb::handle, nb::handle full_list, nb::handle batch_size) {
    return split_into_batches(full_list, batch_size);
}

// An empty input list gives an empty vector list without calling the model. Otherwise the whole
// list goes to the invoker in one call, and build_write_payload relies on the results being in
// input order.
nb::object embed_inputs(nb::handle, nb::handle vector_capability, nb::handle inputs) {
    if (length(inputs) == 0) return nb::list();
    return run_with_arg(mod(), vector_capability.attr("em_invoker").attr("invoke"), inputs);
}

// The payload holds one (chunk, vector) tuple for each chunk, in the given order. Embedding errors
// leave this method as they are and are not retried by write_payload, whose loop starts once the
// payload exists.
nb::list build_write_payload(nb::handle self, nb::handle chunks, nb::handle vector_capability) {
    nb::list items = to_list(chunks);
    nb::list inputs;
    for (nb::handle c : items) inputs.append(nb::str(c.attr("content")));
    nb::object vectors = to_list(self.attr("_embed_inputs")(vector_capability, inputs));
    const Py_ssize_t n = length(items), m = length(vectors);
    // Pairing is by position, so with differing counts there is no telling which chunk a vector
    // belongs to: 3 chunks with 2 vectors raise here, before this group is written.
    if (n != m)
        raise(PyExc_ValueError, cat("The embedding model returned ", std::to_string(m), " vector(s) for ",
                                    std::to_string(n), " chunk(s)"));
    nb::list pairs;
    for (Py_ssize_t i = 0; i < n; ++i) pairs.append(nb::make_tuple(items[i], item(vectors, i)));
    return pairs;
}

// Writes a built payload in at most max(max_retries, 1) attempts; retries
// only the instance's retryable errors.
Py_ssize_t write_payload(nb::handle self, nb::handle payload, nb::handle vector_capability, nb::handle max_retries,
                         nb::handle label, Py_ssize_t chunk_count) {
    // -1 is both a legal value and the error return, so PyErr_Occurred tells them apart. An
    // integer too large for Py_ssize_t raises OverflowError instead of being clamped.
    Py_ssize_t attempts = PyNumber_AsSsize_t(max_retries.ptr(), PyExc_OverflowError);
    if (attempts == -1 && PyErr_Occurred()) throw nb::python_error();
    // max_retries counts attempts, not extra tries: 3 gives attempts 1, 2 and 3, and 0 still gives
    // one.
    if (attempts < 1) attempts = 1;
    nb::object write = this_module.attr("syncify")(vector_capability.attr("create_from_vector"));
    nb::object retryable = nb::steal(PySequence_Tuple(self.attr("retryable_exceptions").ptr()));
    if (!retryable.is_valid()) throw nb::python_error();
    nb::object log = logger(self);
    for (Py_ssize_t attempt = 1;; ++attempt) {
        try {
            // Every attempt sends the same payload, so a retry repeats the store write without
            // embedding again.
            write(payload);
            return length(payload);
        } catch (nb::python_error &e) {
            if (e.matches(retryable)) {
                log_args(log, "warning", "Attempt %d for %s (size: %d) failed with error: %s", nb::int_(attempt), label,
                         nb::int_(chunk_count), error_text(e));
                // The last attempt rethrows the store's own error after logging its warning; with
                // max_retries 3 that is the third failure.
                if (attempt >= attempts) throw;
                continue;
            }
            // Errors outside the retryable set end the loop at once. Those that are not ordinary
            // pass through without the error log entry below.
            if (!is_ordinary_error(e)) throw;
            nb::object value = nb::borrow(e.value());
            log.attr("error")("Exception during batch processing: %s: %s", class_name(value), nb::str(value),
                              nb::arg("exc_info") = value);
            throw;
        }
    }
}

// Builds the payload once, then hands it to the retry loop. An empty payload returns 0 without
// touching the store; index_chunk turns that 0 into an error, and process_batches warns when the
// total over all its chunks is 0.
Py_ssize_t write_chunks_with_retry(nb::handle self, nb::handle chunks, nb::handle vector_capability,
                                   nb::handle max_retries, nb::handle label) {
    nb::object payload = self.attr("_build_write_payload")(chunks, vector_capability);
    if (length(payload) == 0) return 0;
    return write_payload(self, payload, vector_capability, max_retries, label, length(chunks));
}

// Writes the batches one after another and sums the record counts. An exception from one batch
// leaves the loop, so later batches are not tried, and the calling index method turns an ordinary
// error into its result. Without batches the sum is 0 and no warning is logged, since chunk_count
// stays 0.
Py_ssize_t process_batches(nb::handle self, nb::handle batches, nb::handle vector_capability, nb::handle max_retries) {
    nb::object progress = this_module.attr("tqdm")(batches);
    nb::object write = self.attr("_write_chunks_with_retry");
    Py_ssize_t written = 0, chunk_count = 0, number = 0;
    for (nb::handle batch : nb::iter(progress)) {
        ++number;
        nb::object n = write(batch, vector_capability, max_retries, str(cat("batch #", std::to_string(number))));
        written += nb::cast<Py_ssize_t>(n);
        chunk_count += length(batch);
    }
    if (chunk_count > 0 && written == 0)
        log_args(logger(self), "warning", "Wrote 0 records from %d chunks: every chunk was skipped.",
                 nb::int_(chunk_count));
    return written;
}

// Converts element mappings to chunks stamped with the redacted embedding
// settings; every chunk id and file id is checked first.
nb::object stamped_chunks(nb::handle self, nb::handle elements, nb::handle em_invoker_kwargs,
                          nb::handle expected_file_id) {
    // Validation runs over the full list before to_list_chunk converts it, so one bad element
    // among many stops the operation before a chunk is made.
    nb::object element_cls = this_module.attr("Element");
    nb::object parsed = element_cls.attr("from_list_dict")(elements);
    for (nb::handle e : nb::iter(parsed)) {
        nb::object meta = e.attr("metadata").attr("model_dump")();
        nb::object chunk_id = get_item(meta, "chunk_id"), file_id = get_item(meta, "file_id");
        if (!truthy(chunk_id)) raise(PyExc_ValueError, "Missing required metadata field: 'chunk_id'");
        if (!truthy(file_id)) raise(PyExc_ValueError, "Missing required metadata field: 'file_id'");
        // index_file_chunks passes its file_id here; index_chunks passes a null handle, which
        // turns the comparison off and lets one call mix files. With file_id `f1`, an element
        // marked `f2` raises: it would be stored outside the set of records that the call
        // replaces.
        if (expected_file_id.is_valid() && !equal(file_id, expected_file_id))
            raise(PyExc_ValueError, cat("Chunk '", plain_text(chunk_id), "' has file_id '", plain_text(file_id),
                                        "', not the file_id '", plain_text(expected_file_id), "' being indexed"));
    }
    nb::object chunks = element_cls.attr("to_list_chunk")(parsed);
    nb::object redact = this_module.attr("redact_em_invoker_kwargs");
    nb::object key = this_module.attr("EM_INVOKER_KWARGS_KEY");
    // The redaction is called for each chunk, so every chunk's metadata gets its own mapping and
    // changing one does not reach the others.
    for (nb::handle c : nb::iter(chunks)) set_item(c.attr("metadata"), key, redact(em_invoker_kwargs));
    (void)self;
    return chunks;
}

// Setup in batch_write raises; ordinary errors after it become a failed result with count 0. The
// order is check, delete, write: new records written before the delete would match the same
// file_id filter and be removed with the old ones.
nb::dict index_file_chunks(nb::handle self, nb::handle elements, nb::handle file_id, nb::kwargs kwargs) {
    BatchWrite w = batch_write(self, kwargs);
    const CallOptions &o = w.options;
    nb::object log = logger(self);
    try {
        // Checked and converted before anything is deleted: a list that
        // cannot be stored leaves the file's records in place.
        nb::object chunks = stamped_chunks(self, elements, o.em_invoker_kwargs, file_id);
        log_args(log, "info", "Cleaning up existing documents for file_id '%s'", file_id);
        nb::object cleanup = self.attr("delete_file_chunks")(
            nb::arg("file_id") = file_id, nb::arg("em_invoker_kwargs") = o.em_invoker_kwargs,
            nb::arg("db_engine") = o.db_engine, nb::arg("db_config") = o.db_config);
        // The delete reports its failures in a result as well as by raising, so the result has to
        // be tested; writing on would mix old records with new ones. Its message is passed on
        // unchanged.
        if (!truthy(subscript(cleanup, nb::str("success"))))
            return write_result(false, subscript(cleanup, nb::str("error_message")), nb::int_(0));
        nb::object batches = self.attr("_split_into_batches")(chunks, w.batch_size);
        log_args(log, "info", "Split data into %d batches.", nb::int_(length(batches)));
        nb::object written =
            self.attr("_process_batches")(batches, w.vector_capability, nb::arg("max_retries") = w.max_retries);
        log_args(log, "info", "Finished indexing data for file_id '%s'", file_id);
        return write_result(true, nb::str(""), written);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return write_result(false, error_text(e), nb::int_(0));
    }
}

// The same path as index_file_chunks without the cleanup: no record is deleted first, and the
// elements may belong to different files.
nb::dict index_chunks(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    BatchWrite w = batch_write(self, kwargs);
    const CallOptions &o = w.options;
    try {
        nb::object chunks = stamped_chunks(self, elements, o.em_invoker_kwargs, nb::handle());
        nb::object batches = self.attr("_split_into_batches")(chunks, w.batch_size);
        log_args(logger(self), "info", "Split data into %d batches.", nb::int_(length(batches)));
        nb::object written =
            self.attr("_process_batches")(batches, w.vector_capability, nb::arg("max_retries") = w.max_retries);
        log_args(logger(self), "info", "Finished indexing %d records", written);
        return write_result(true, nb::str(""), written);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return write_result(false, error_text(e), nb::int_(0));
    }
}

// ------------------------------------------------------------------ deletes --

// Elasticsearch and OpenSearch capabilities delete with conflicts="proceed".
nb::dict vector_delete_by_filter(nb::handle, nb::handle vector_capability, nb::handle, nb::handle filters) {
    nb::handle m = mod();
    // The choice goes by the capability's class, not by the engine name. With `proceed` a delete
    // can finish while some matching records stay, and delete_records repeats it for that reason.
    const bool proceed = is_instance(vector_capability, nb::make_tuple(m.attr("ElasticsearchVectorCapability"),
                                                                       m.attr("OpenSearchVectorCapability")));
    nb::object delete_operation = vector_capability.attr("delete");
    return delete_outcome(m, delete_operation, filters, proceed);
}

// Runs the delete; while records conflict it is repeated, and conflicts left
// after the repeats make the delete fail (the records are still stored).
nb::dict delete_records(nb::handle self, const CallOptions &o, nb::handle filters, nb::handle chunk_id,
                        nb::handle file_id) {
    nb::object vector_capability = resolve(self, o).attr("vector");
    nb::object log = logger(self);
    // delete_file_chunks passes a null chunk_id. The flag changes just the wording of messages;
    // what gets deleted is set by `filters`.
    const bool one_chunk = chunk_id.is_valid();
    try {
        nb::object conflicts = nb::int_(0);
        // The first run plus 3 repeats makes 4 attempts in all.
        const long attempts = kDeleteRepeats + 1;
        for (long attempt = 1; attempt <= attempts; ++attempt) {
            nb::object outcome = self.attr("_vector_delete_by_filter")(vector_capability, o.db_engine, filters);
            // An outcome without the key counts as no conflicts. PyNumber_Long makes an int of the
            // value for the comparison, and its failure is thrown so that the handler below
            // reports it.
            nb::object as_int = nb::steal(PyNumber_Long(get_item(outcome, "version_conflicts", nb::int_(0)).ptr()));
            if (!as_int.is_valid()) throw nb::python_error();
            conflicts = as_int;
            nb::object deleted = get_item(outcome, "deleted");
            // A run without conflicts ends the loop: with 2 conflicts on the first attempt and 0
            // on the second, the second reports success. `deleted` is the count of that one run,
            // not a sum.
            if (!compare(conflicts, nb::int_(0), Py_GT)) {
                if (one_chunk)
                    log_args(log, "info", "Deleted chunk '%s' for file_id '%s'", chunk_id, file_id);
                else
                    log_args(log, "info", "Deleted documents for file_id '%s'", file_id);
                return status_ok();
            }
            if (one_chunk)
                log_args(log, "warning",
                         "Delete-by-query completed for chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%s); "
                         "some matching documents may remain due to conflicts='proceed'.",
                         chunk_id, file_id, deleted, conflicts);
            else
                log_args(log, "warning",
                         "Delete-by-query completed for file_id '%s' (deleted=%s, version_conflicts=%s); some "
                         "matching documents may remain due to conflicts='proceed'.",
                         file_id, deleted, conflicts);
        }
        std::string what = one_chunk ? cat("chunk '", plain_text(chunk_id), "' in file_id '", plain_text(file_id), "'")
                                     : cat("file_id '", plain_text(file_id), "'");
        return status_failed(cat("Delete for ", what, " left ", plain_text(conflicts), " record(s) in place after ",
                                 std::to_string(attempts),
                                 " attempt(s): they changed while the delete ran (version conflicts)."));
    } catch (nb::python_error &e) {
        // Tested before the general error check, because a missing index means there is nothing to
        // delete and counts as success. This lets index_file_chunks get past its cleanup when the
        // index does not exist yet.
        if (is_store_not_found(mod(), e)) {
            if (one_chunk)
                log_args(log, "info",
                         "Index not found for file_id '%s', treating as successful deletion for chunk_id '%s' "
                         "(nothing to delete)",
                         file_id, chunk_id);
            else
                log_args(log, "info",
                         "Index not found for file_id '%s', treating as successful deletion (nothing to delete)",
                         file_id);
            return status_ok();
        }
        if (!is_ordinary_error(e)) throw;
        return status(false, error_text(e));
    }
}

nb::dict delete_file_chunks(nb::handle self, nb::handle file_id, nb::kwargs kwargs) {
    CallOptions o = read_options(kwargs);
    resolve(self, o);  // option and settings errors are raised, not reported
    return delete_records(self, o, file_filter(mod(), file_id), nb::handle(), file_id);
}

// The filter is built from both ids, and chunk_id is also passed on so that the messages name the
// chunk.
nb::dict delete_chunk(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::kwargs kwargs) {
    CallOptions o = read_options(kwargs);
    resolve(self, o);
    return delete_records(self, o, chunk_filter(mod(), chunk_id, file_id), chunk_id, file_id);
}

// ------------------------------------------------------- single-chunk work --

// Parses and checks one element; gives (element, chunk_id, file_id).
std::tuple<nb::object, nb::object, nb::object> checked_element(nb::handle element) {
    nb::object parsed = this_module.attr("Element").attr("from_dict")(element);
    nb::object meta = parsed.attr("metadata").attr("model_dump")();
    nb::object chunk_id = get_item(meta, "chunk_id"), file_id = get_item(meta, "file_id");
    if (!truthy(chunk_id)) raise(PyExc_ValueError, "Missing required metadata field: 'chunk_id'");
    if (!truthy(file_id)) raise(PyExc_ValueError, "Missing required metadata field: 'file_id'");
    return {parsed, chunk_id, file_id};
}

// The single-chunk counterpart of the stamping in stamped_chunks: the settings are stored under
// the same key and pass through the same redaction, so both write paths leave the same kind of
// metadata.
nb::object stamped_chunk(nb::handle parsed, nb::handle em_invoker_kwargs) {
    nb::object chunk = parsed.attr("to_chunk")();
    set_item(chunk.attr("metadata"), this_module.attr("EM_INVOKER_KWARGS_KEY"),
             this_module.attr("redact_em_invoker_kwargs")(em_invoker_kwargs));
    return chunk;
}

// What a single-chunk write reads of its options, in this order: the call
// options, `max_retries`, then the store's vector capability.
struct ChunkWrite {
    CallOptions options;
    nb::object max_retries, vector_capability;
};

ChunkWrite chunk_write(nb::handle self, nb::handle kwargs) {
    ChunkWrite w;
    w.options = read_options(kwargs);
    w.max_retries = kwarg(kwargs, "max_retries", this_module.attr("DEFAULT_MAX_RETRIES"));
    w.vector_capability = resolve(self, w.options).attr("vector");
    return w;
}

[[noreturn]] void raise_empty_payload(nb::handle id) {
    raise(PyExc_ValueError,
          cat("The write payload for chunk '", plain_text(id), "' is empty, so nothing was indexed."));
}

// Wraps the one chunk in a list and uses the batch write step, so embedding, retries and logging
// work as they do for batches. Success gives the id of the built chunk; failure gives None with
// the error text.
nb::dict index_chunk(nb::handle self, nb::handle element, nb::kwargs kwargs) {
    const auto [o, max_retries, vector_capability] = chunk_write(self, kwargs);
    try {
        auto [parsed, chunk_id, file_id] = checked_element(element);
        nb::object chunk = stamped_chunk(parsed, o.em_invoker_kwargs);
        nb::object id = chunk.attr("id");
        nb::list group;
        group.append(chunk);
        nb::object n = self.attr("_write_chunks_with_retry")(group, vector_capability, max_retries,
                                                             str(cat("chunk '", plain_text(id), "'")));
        // A count of 0 means the payload was empty and nothing went to the store, so it must not
        // be reported as success.
        if (nb::cast<Py_ssize_t>(n) == 0) raise_empty_payload(id);
        return chunk_result(true, nb::str(""), id);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return chunk_result(false, error_text(e), nb::none());
    }
}

// Calls the public get_chunk with the call's own options, so update_chunk and
// update_chunk_metadata look in the same store that they write to.
nb::object lookup(nb::handle self, nb::handle chunk_id, nb::handle file_id, const CallOptions &o) {
    return self.attr("get_chunk")(nb::arg("chunk_id") = chunk_id, nb::arg("file_id") = file_id,
                                  nb::arg("em_invoker_kwargs") = o.em_invoker_kwargs,
                                  nb::arg("db_engine") = o.db_engine, nb::arg("db_config") = o.db_config);
}

// Reads through the full-text capability. There is no try block, so errors reach the caller, and a
// chunk that is not stored gives None, which the callers of lookup test for.
nb::object get_chunk(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::kwargs kwargs) {
    CallOptions o = read_options(kwargs);
    nb::object fulltext = resolve(self, o).attr("fulltext");
    return retrieve_chunk(mod(), fulltext, chunk_id, file_id);
}

// One filter serves both the page and the total, so the pagination describes this file's chunks
// and not the whole store. Errors are raised, as in get_chunk.
nb::dict get_file_chunks(nb::handle self, nb::handle file_id, nb::handle page, nb::handle size, nb::kwargs kwargs) {
    const PageRequest request(page, size);
    CallOptions o = read_options(kwargs);
    nb::handle m = mod();
    nb::object store = resolve(self, o);
    nb::object fulltext = store.attr("fulltext");
    nb::object filters = file_filter(m, file_id);
    nb::object chunks = retrieve_page(m, fulltext, filters, request);
    nb::dict size_kwargs;
    size_kwargs["filters"] = filters;
    nb::object total = run_with_kwargs(m, store.attr("get_size"), size_kwargs);
    return page_result(m, chunks, request.pagination(total));
}

// Looks up the stored chunk, embeds the new one, deletes the old record and writes the new one,
// and tries to put the old one back if that write fails. Setup errors raise; other ordinary
// errors, a chunk that is not stored among them, give a failed result.
nb::dict update_chunk(nb::handle self, nb::handle element, nb::kwargs kwargs) {
    const auto [o, max_retries, vector_capability] = chunk_write(self, kwargs);
    try {
        auto [parsed, chunk_id, file_id] = checked_element(element);
        // The stored mapping is kept beyond the existence test: the restore below rebuilds the old
        // chunk from it once the record has been deleted.
        nb::object existing = lookup(self, chunk_id, file_id, o);
        if (existing.is_none()) raise(PyExc_ValueError, chunk_not_found(chunk_id, file_id));
        // The new record is embedded before the old one is deleted: a failed
        // embedding leaves the stored chunk as it was.
        nb::object chunk = stamped_chunk(parsed, o.em_invoker_kwargs);
        nb::object id = chunk.attr("id");
        nb::str label = str(cat("chunk '", plain_text(id), "'"));
        nb::list group;
        group.append(chunk);
        // The payload is built directly instead of through _write_chunks_with_retry, since that
        // method embeds and writes in one step and leaves no place for the delete between them.
        nb::object payload = self.attr("_build_write_payload")(group, vector_capability);
        // Has to come before the delete, or an empty payload would remove the chunk with nothing
        // to put in its place.
        if (length(payload) == 0) raise_empty_payload(id);
        nb::dict delete_kwargs;
        delete_kwargs["filters"] = chunk_filter(mod(), chunk_id, file_id);
        // Stands outside the inner try: a delete that raises is reported by the outer handler, and
        // no restore is attempted because no write has begun.
        run_with_kwargs(mod(), vector_capability.attr("delete"), delete_kwargs);
        try {
            write_payload(self, payload, vector_capability, max_retries, label, 1);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            // Put the old record back (embedded anew) and report the failure.
            std::string message = plain_text(e.value());
            try {
                nb::list old_group;
                old_group.append(this_module.attr("Element").attr("from_dict")(existing).attr("to_chunk")());
                nb::object old_payload = self.attr("_build_write_payload")(old_group, vector_capability);
                // The restore is a single write without retries. Its own ordinary failure is added
                // to the first message, so the result names both errors.
                run_with_arg(mod(), vector_capability.attr("create_from_vector"), old_payload);
                message += "; the previous version of the chunk was restored";
            } catch (nb::python_error &restore_error) {
                if (!is_ordinary_error(restore_error)) throw;
                message += cat("; restoring the previous version failed: ", plain_text(restore_error.value()));
            }
            // Returned from inside the handler, so the outer catch does not see the write error.
            // The result is a failure even when the restore worked.
            return chunk_result(false, str(message), nb::none());
        }
        return chunk_result(true, nb::str(""), chunk_id);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return chunk_result(false, error_text(e), nb::none());
    }
}

nb::dict update_chunk_metadata(nb::handle self, nb::handle chunk_id, nb::handle file_id, nb::handle metadata,
                               nb::kwargs kwargs) {
    CallOptions o = read_options(kwargs);
    nb::object vector_capability = resolve(self, o).attr("vector");
    try {
        if (lookup(self, chunk_id, file_id, o).is_none()) raise(PyExc_ValueError, chunk_not_found(chunk_id, file_id));
        if (metadata.is_none() || !truthy(metadata)) return status_ok();
        // The ids are removed from a copy, so the caller's mapping keeps its keys.
        nb::dict patch;
        patch.attr("update")(metadata);
        // The two ids locate the record, so a patch may not change them. They are dropped without
        // an error, and the None default of pop covers metadata that lacks them. `{"chunk_id":
        // "x"}` leaves an empty patch, which returns success without a write.
        for (const char *key : {"chunk_id", "file_id"}) patch.attr("pop")(key, nb::none());
        if (PyDict_GET_SIZE(patch.ptr()) == 0) return status_ok();
        update_chunk_metadata_values(mod(), vector_capability, chunk_id, file_id, patch);
        return status_ok();
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return status(false, error_text(e));
    }
}

// The functions above look up the names bound here as attributes of the module when they run, so a
// name they use has to be bound before the first call.
void init(nb::module_ &m) {
    using nb::arg;
    bind_store_errors(m);
    m.attr("tqdm") = vt::import_attr("tqdm", "tqdm");
    vt::bind_names(m, "vorn_core.concurrency", {"syncify"});
    vt::bind_names(m, "vorn_inference", {"build_em_invoker"});
    vt::bind_names(m, "vorn_datastore.data_store",
                   {"ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore", "ElasticsearchVectorCapability",
                    "OpenSearchVectorCapability"});
    vt::bind_names(m, "vorn_datastore.core.filters", {"QueryOptions", "eq", "and_"});
    vt::bind_names(m, "vorn_datastore.constants", {"CHUNK_KEYS"});
    vt::bind_names(m, "vorn_tavrine.indexer.utils", {"dict_to_hashable", "hashable_to_dict"});
    vt::bind_names(m, "vorn_tavrine.indexer.vector.utils.vector_db_utils",
                   {"create_datastore_instance", "redact_em_invoker_kwargs"});
    vt::bind_names(m, "vorn_tavrine.model.element", {"Element"});
    vt::bind_names(m, "vorn_tavrine.indexer.base_indexer", {"BaseIndexer"});
    vt::log::bind_logger_manager(m);

    bind_store_defaults(m);
    m.attr("METADATA_CHUNK_ID_KEY") = "metadata.chunk_id";
    m.attr("METADATA_FILE_ID_KEY") = "metadata.file_id";
    m.attr("EM_INVOKER_KWARGS_KEY") = "em_invoker_kwargs";
    m.attr("CHUNK_IDENTITY_METADATA_KEYS") = nb::make_tuple("chunk_id", "file_id");

    // BaseIndexer has to be bound by now, because it is read back from the module as the base
    // class.
    vt::ClassBuilder builder(m, "VectorDBIndexer");
    builder.base(m.attr("BaseIndexer"))
        .doc(
            "Embeds chunk text with the call's embedding model and indexes the chunks into the vector\n"
            "capability of a Chroma, Elasticsearch or OpenSearch data store.\n\n"
            "Every call names the embedding settings (`em_invoker_kwargs`: `model_id`, optional `credentials`\n"
            "and `config`), the engine (`db_engine`) and the store settings (`db_config`); the batch writes\n"
            "also read `batch_size` (default 100) and `max_retries` (default 3: at most that many attempts\n"
            "per group, at least one). Data stores are built once per configuration and kept in a\n"
            "least-recently-used cache of `cache_size` entries. Writes and deletes report failures of the\n"
            "work in their result; the two reads raise them. Setup errors are raised by every call: an\n"
            "unknown `db_engine` (ValueError), a collection or index name the store refuses, and missing\n"
            "`em_invoker_kwargs` (KeyError).");
    // Arguments marked none() let None through to the functions, so
    // `_get_or_create_datastore_instance` can answer a None em_invoker_kwargs with its own
    // ValueError instead of the binding refusing the argument.
    def_store_cache_init(builder, &init_indexer)
        .def("index_file_chunks", &index_file_chunks, nb::sig(sig::index_file_chunks), arg("elements"), arg("file_id"),
             arg("kwargs"),
             "Replaces every record of `file_id` by `elements` (all checked before anything is deleted).")
        .def("get_file_chunks", &get_file_chunks, nb::sig(sig::get_file_chunks), arg("file_id"), arg("page").none() = 0,
             arg("size").none() = 20, arg("kwargs"),
             "Page `page` of the file's chunks, `size` per page, in metadata `order`.")
        .def("delete_file_chunks", &delete_file_chunks, nb::sig(sig::delete_file_chunks), arg("file_id"), arg("kwargs"),
             "Deletes every record of the file; records that conflict after the repeats fail the delete.")
        .def("index_chunks", &index_chunks, nb::sig(sig::index_chunks), arg("elements"), arg("kwargs"),
             "Embeds and writes the chunks in batches, replacing records with the same ids.")
        .def("index_chunk", &index_chunk, nb::sig(sig::index_chunk), arg("element"), arg("kwargs"),
             "Embeds and writes one chunk.")
        .def("get_chunk", &get_chunk, nb::sig(sig::get_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
             "The stored chunk as an element mapping, or None.")
        .def("update_chunk", &update_chunk, nb::sig(sig::update_chunk), arg("element"), arg("kwargs"),
             "Replaces a stored chunk: embeds the new text first, then swaps the record.")
        .def("update_chunk_metadata", &update_chunk_metadata,
             nb::sig("def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, typing.Any] | "
                     "None, **kwargs: typing.Any) -> dict[str, typing.Any]"),
             arg("chunk_id"), arg("file_id"), arg("metadata").none(), arg("kwargs"),
             "Writes the given metadata keys (not `chunk_id` or `file_id`) into a stored record; empty or None\n"
             "metadata writes nothing (the chunk must still exist).")
        .def("delete_chunk", &delete_chunk, nb::sig(sig::delete_chunk), arg("chunk_id"), arg("file_id"), arg("kwargs"),
             "Deletes one record.")
        .def("_validate_index_params", &validate_index_params, arg("batch_size").none(), arg("max_retries").none())
        .def("_get_or_create_datastore_instance", &get_or_create_datastore_instance, arg("em_invoker_kwargs").none(),
             arg("db_engine").none(), arg("db_config").none())
        .def("_create_datastore_instance_cached", &create_datastore_instance_cached,
             arg("em_invoker_kwargs_hashable").none(), arg("db_config_hashable").none(), arg("db_engine").none())
        .def("_split_into_batches", &split, arg("full_list"), arg("batch_size"))
        .def("_write_chunks_with_retry", &write_chunks_with_retry, arg("chunks"), arg("vector_capability"),
             arg("max_retries"), arg("label"))
        .def("_embed_inputs", &embed_inputs, arg("vector_capability"), arg("inputs"))
        .def("_build_write_payload", &build_write_payload, arg("chunks"), arg("vector_capability"))
        .def("_process_batches", &process_batches, arg("batches"), arg("vector_capability"),
             arg("max_retries") = kDefaultMaxRetries)
        .def("_vector_delete_by_filter", &vector_delete_by_filter, arg("vector_capability"), arg("db_engine").none(),
             arg("filters"))
        .build();
    // Comes after build(), since it reads the finished class back from the module.
    vt::indexer::travel_with_store_cache(m.attr("VectorDBIndexer"));
}

}  // namespace
}  // namespace vt::indexer::vector

VT_MODULE("vorn_tavrine.indexer.vector.vector_db_indexer", vt::indexer::vector::init);
