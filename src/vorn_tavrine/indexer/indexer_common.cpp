/*
 * Prepares an indexer module and its instances for work against a data store, then builds the
 * filters and calls that its operations run there. The module's attributes are the shared state:
 * the error names are bound first, the defaults are made from them and from the store classes, and
 * each new instance takes its store map, retryable errors and cache from the result. Reads,
 * updates and deletes follow one path, in which a filter and options are put into a kwargs dict
 * and the store's operation runs synchronously through the module's `syncify`. Errors from the
 * store pass through to the caller.
 */
#include "vorn_tavrine/indexer/indexer_common.hpp"

#include "core/logging.hpp"
#include "core/travel.hpp"

namespace vt::indexer {

void bind_store_errors(nb::module_ &m) {
    // All three client libraries are imported before the first name is bound, so a failing import
    // leaves the module without a partial set of errors.
    nb::object es = import("elasticsearch.exceptions");
    nb::object os = import("opensearchpy.exceptions");
    nb::object httpx = import("httpx");
    m.attr("ESConnectionError") = es.attr("ConnectionError");
    m.attr("ESConnectionTimeout") = es.attr("ConnectionTimeout");
    m.attr("ESNotFoundError") = es.attr("NotFoundError");
    m.attr("OSConnectionError") = os.attr("ConnectionError");
    m.attr("OSConnectionTimeout") = os.attr("ConnectionTimeout");
    m.attr("OSNotFoundError") = os.attr("NotFoundError");
    m.attr("HttpxConnectError") = httpx.attr("ConnectError");
    m.attr("HttpxConnectTimeout") = httpx.attr("ConnectTimeout");
    m.attr("HttpxTimeoutException") = httpx.attr("TimeoutException");
    // `delete_outcome` reads `Mapping` and `init_store_cache` reads `lru_cache` from the module,
    // so both must be bound before those helpers run.
    m.attr("Mapping") = import_attr("collections.abc", "Mapping");
    m.attr("lru_cache") = import_attr("functools", "lru_cache");
}

// Needs the three store classes and the names from `bind_store_errors` on the module already; a
// missing one fails here with an AttributeError.
void bind_store_defaults(nb::module_ &m) {
    m.attr("DEFAULT_BATCH_SIZE") = kDefaultBatchSize;
    m.attr("DEFAULT_MAX_RETRIES") = kDefaultMaxRetries;
    m.attr("DEFAULT_CACHE_SIZE") = kDefaultCacheSize;
    nb::dict store_map;
    store_map["chroma"] = m.attr("ChromaDataStore");
    store_map["elasticsearch"] = m.attr("ElasticsearchDataStore");
    store_map["opensearch"] = m.attr("OpenSearchDataStore");
    m.attr("DEFAULT_DATA_STORE_MAP") = store_map;
    // The not-found errors are left out, so a missing index or document does not count as
    // retryable. In httpx `TimeoutException` is the base of the time-out errors, so read and write
    // time-outs are covered too.
    m.attr("DEFAULT_RETRYABLE_EXCEPTIONS") =
        nb::make_tuple(m.attr("ESConnectionError"), m.attr("ESConnectionTimeout"), m.attr("OSConnectionError"),
                       m.attr("OSConnectionTimeout"), m.attr("HttpxConnectError"), m.attr("HttpxConnectTimeout"),
                       m.attr("HttpxTimeoutException"));
}

void init_store_cache(nb::handle self, nb::handle module, nb::handle data_store_map, nb::handle cache_size,
                      nb::handle retryable_exceptions) {
    nb::setattr(self, "logger", log::logger_for_instance(module, self));
    // None and an empty map both select the default. The map is stored without a copy, so
    // instances on the default share one dict, and changing it through one instance changes it for
    // the others.
    nb::setattr(self, "data_store_map",
                !data_store_map.is_none() && truthy(data_store_map) ? nb::borrow(data_store_map)
                                                                    : module.attr("DEFAULT_DATA_STORE_MAP"));
    nb::setattr(self, "retryable_exceptions",
                !retryable_exceptions.is_none() && truthy(retryable_exceptions)
                    ? nb::borrow(retryable_exceptions)
                    : module.attr("DEFAULT_RETRYABLE_EXCEPTIONS"));
    // The method is looked up while it is still the class's own; the instance attribute set next
    // then hides it. Running this twice on one instance would wrap the first cache in a second.
    // Since the wrapped method is already bound, only its call arguments form the cache key, and
    // they must be hashable.
    nb::object lru = module.attr("lru_cache")(nb::arg("maxsize") = cache_size);
    nb::setattr(self, "_create_datastore_instance_cached", lru(self.attr("_create_datastore_instance_cached")));
}

void travel_with_store_cache(nb::handle cls) {
    travel_as_settings(cls, {{"_create_datastore_instance_cached",
                              [](nb::handle, nb::handle cache) -> nb::object {
                                  // Reads the size back from the `cache_parameters` function that
                                  // `lru_cache` puts on its wrapper. An attribute without that
                                  // function gives None.
                                  nb::object parameters = attr_if_present(cache, "cache_parameters");
                                  return parameters.is_valid()
                                             ? nb::object(get_item(parameters(), "maxsize", nb::none()))
                                             : nb::object(nb::none());
                              },
                              [](nb::handle self, nb::handle size) -> nb::object {
                                  // No module handle is passed here, so `lru_cache` comes straight
                                  // from functools. A size of None makes an unbounded cache.
                                  nb::object lru = import_attr("functools", "lru_cache")(nb::arg("maxsize") = size);
                                  return lru(self.attr("_create_datastore_instance_cached"));
                              }}});
}

void check_batch_options(nb::handle batch_size, nb::handle max_retries, const char *retries_message) {
    nb::int_ zero(0);
    // Zero is refused for the batch size but accepted for the retries, where it means no further
    // attempt; -1 retries is refused.
    if (compare(batch_size, zero, Py_LE)) raise(PyExc_ValueError, "batch_size must be greater than 0");
    if (compare(max_retries, zero, Py_LT)) raise(PyExc_ValueError, retries_message);
}

// Reads `data_store_map` from the instance, so `init_store_cache` must have run. Missing values
// are refused before the lookup, so an empty engine name is reported as required and not as
// unsupported.
void check_store_options(nb::handle self, nb::handle db_engine, nb::handle db_config, const char *kind) {
    if (db_engine.is_none() || !truthy(db_engine)) raise(PyExc_ValueError, "db_engine is required");
    if (db_config.is_none() || !truthy(db_config)) raise(PyExc_ValueError, "db_config is required");
    if (!contains(self.attr("data_store_map"), db_engine))
        raise(PyExc_ValueError, cat("Unsupported ", kind, " db engine: ", plain_text(db_engine)));
}

nb::object file_filter(nb::handle module, nb::handle file_id) {
    return module.attr("eq")(module.attr("METADATA_FILE_ID_KEY"), file_id);
}

// Matching the file id as well keeps a chunk with the same id in another file out of reads and
// updates.
nb::object chunk_filter(nb::handle module, nb::handle chunk_id, nb::handle file_id) {
    return module.attr("and_")(module.attr("eq")(module.attr("METADATA_CHUNK_ID_KEY"), chunk_id),
                               file_filter(module, file_id));
}

std::string chunk_not_found(nb::handle chunk_id, nb::handle file_id) {
    return cat("Chunk not found for chunk_id '", plain_text(chunk_id), "' and file_id '", plain_text(file_id), "'");
}

bool is_store_not_found(nb::handle module, const nb::python_error &e) {
    // `matches` follows Python's except rules, so subclasses of either error count as well.
    return e.matches(module.attr("ESNotFoundError")) || e.matches(module.attr("OSNotFoundError"));
}

nb::object retrieve_chunk(nb::handle module, nb::handle fulltext, nb::handle chunk_id, nb::handle file_id) {
    nb::dict qo;
    qo["limit"] = 1;
    nb::dict retrieve_kwargs;
    retrieve_kwargs["filters"] = chunk_filter(module, chunk_id, file_id);
    retrieve_kwargs["options"] = call_kw(module.attr("QueryOptions"), qo);
    nb::object found = run_with_kwargs(module, fulltext.attr("retrieve"), retrieve_kwargs);
    // Both None and an empty result mean no such chunk; this must come before item 0 is read.
    if (found.is_none() || !truthy(found)) return nb::none();
    return module.attr("Element").attr("from_chunk")(item(found, 0)).attr("model_dump")();
}

nb::object retrieve_page(nb::handle module, nb::handle fulltext, nb::handle filters, const PageRequest &request) {
    nb::dict qo;
    qo["limit"] = request.size_arg();
    // The store gets the caller's own size object, while the offset is computed from the converted
    // numbers: page 2 with size 20 gives offset 40. An offset too large raises an OverflowError
    // before the store is called.
    qo["offset"] = request.offset();
    // Offsets only line up between calls if the order is fixed; without it, pages could repeat or
    // skip chunks.
    qo["order_by"] = "metadata.order";
    nb::dict retrieve_kwargs;
    retrieve_kwargs["filters"] = filters;
    retrieve_kwargs["options"] = call_kw(module.attr("QueryOptions"), qo);
    nb::object chunks = run_with_kwargs(module, fulltext.attr("retrieve"), retrieve_kwargs);
    if (chunks.is_none()) chunks = nb::list();
    return chunks;
}

nb::dict page_result(nb::handle module, nb::handle chunks, nb::dict pagination) {
    nb::object element_cls = module.attr("Element");
    nb::object dicts = element_cls.attr("to_list_dict")(element_cls.attr("from_list_chunk")(chunks));
    nb::dict out;
    out["chunks"] = dicts;
    out["pagination"] = pagination;
    return out;
}

void update_chunk_metadata_values(nb::handle module, nb::handle capability, nb::handle chunk_id, nb::handle file_id,
                                  nb::handle patch) {
    nb::dict values;
    // The patch sits under the metadata key, so the chunk's other fields are not named in the
    // update. The store's answer is dropped, so callers can't learn from this helper whether a
    // chunk matched.
    values[module.attr("CHUNK_KEYS").attr("METADATA")] = patch;
    nb::dict update_kwargs;
    update_kwargs["update_values"] = values;
    update_kwargs["filters"] = chunk_filter(module, chunk_id, file_id);
    run_with_kwargs(module, capability.attr("update"), update_kwargs);
}

nb::dict delete_outcome(nb::handle module, nb::handle delete_operation, nb::handle filters, bool proceed) {
    nb::dict delete_kwargs;
    delete_kwargs["filters"] = filters;
    // When `proceed` is false the option is left out altogether, not passed as None or false.
    if (proceed) delete_kwargs["conflicts"] = "proceed";
    nb::object response = run_with_kwargs(module, delete_operation, delete_kwargs);
    nb::dict out;
    if (!is_instance(response, module.attr("Mapping"))) return out;
    // A missing count of deletions stays None, while missing conflicts become 0: {"deleted": 5}
    // gives {"deleted": 5, "version_conflicts": 0}.
    out["deleted"] = response.attr("get")("deleted");
    nb::object conflicts = response.attr("get")("version_conflicts", 0);
    // PyNumber_Long returns a new reference, which `steal` takes over, or null with a Python error
    // set, which is then thrown. A conflicts value of None ends that way, as a TypeError.
    nb::object as_int = nb::steal(PyNumber_Long(conflicts.ptr()));
    if (!as_int.is_valid()) throw nb::python_error();
    out["version_conflicts"] = as_int;
    return out;
}

}  // namespace vt::indexer
