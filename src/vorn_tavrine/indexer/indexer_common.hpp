// Helpers shared by the chunk indexers: per-call options, result mappings,
// logging with deferred arguments, running the data stores' coroutines, the
// paging of `get_file_chunks`, and what the two data-store indexers (full
// text and vector) share: their module names and defaults, their instance
// set-up, and the filters, reads, metadata updates and deletes they run on a
// store's capability.
#pragma once
#include <limits>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/py.hpp"

namespace vt::indexer {

// The signatures of the indexer contract's operations, as `BaseIndexer` and
// every chunk indexer show them.
namespace sig {
inline constexpr const char *index_file_chunks =
    "def index_file_chunks(self, elements: list[dict[str, typing.Any]], file_id: str, **kwargs: typing.Any) -> "
    "dict[str, typing.Any]";
inline constexpr const char *get_file_chunks =
    "def get_file_chunks(self, file_id: str, page: int = 0, size: int = 20, **kwargs: typing.Any) -> dict[str, "
    "typing.Any]";
inline constexpr const char *delete_file_chunks =
    "def delete_file_chunks(self, file_id: str, **kwargs: typing.Any) -> dict[str, typing.Any]";
inline constexpr const char *index_chunks =
    "def index_chunks(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> dict[str, typing.Any]";
// The two list writes of the indexers that take None for an empty list.
inline constexpr const char *index_file_chunks_or_none =
    "def index_file_chunks(self, elements: list[dict[str, typing.Any]] | None, file_id: str, **kwargs: typing.Any) "
    "-> dict[str, typing.Any]";
inline constexpr const char *index_chunks_or_none =
    "def index_chunks(self, elements: list[dict[str, typing.Any]] | None, **kwargs: typing.Any) -> dict[str, "
    "typing.Any]";
inline constexpr const char *index_chunk =
    "def index_chunk(self, element: dict[str, typing.Any], **kwargs: typing.Any) -> dict[str, typing.Any]";
inline constexpr const char *get_chunk =
    "def get_chunk(self, chunk_id: str, file_id: str, **kwargs: typing.Any) -> dict[str, typing.Any] | None";
inline constexpr const char *update_chunk =
    "def update_chunk(self, element: dict[str, typing.Any], **kwargs: typing.Any) -> dict[str, typing.Any]";
inline constexpr const char *update_chunk_metadata =
    "def update_chunk_metadata(self, chunk_id: str, file_id: str, metadata: dict[str, typing.Any], **kwargs: "
    "typing.Any) -> dict[str, typing.Any]";
inline constexpr const char *delete_chunk =
    "def delete_chunk(self, chunk_id: str, file_id: str, **kwargs: typing.Any) -> dict[str, typing.Any]";
}  // namespace sig

// `kwargs[name]`: a missing option raises the KeyError naming it.
inline nb::object required_option(nb::handle kwargs, const char *name) {
    nb::str key(name);
    nb::handle v = dict_value(kwargs, key);
    if (!v.is_valid()) raise(PyExc_KeyError, name);
    return nb::borrow(v);
}

inline nb::dict status(bool success, nb::handle message) {
    nb::dict out;
    out["success"] = nb::bool_(success);
    out["error_message"] = message;
    return out;
}
inline nb::dict status_ok() { return status(true, nb::str("")); }
inline nb::dict status_failed(const std::string &message) { return status(false, str(message)); }

inline nb::dict write_result(bool success, nb::handle message, nb::handle total) {
    nb::dict out = status(success, message);
    out["total"] = total;
    return out;
}

inline nb::dict chunk_result(bool success, nb::handle message, nb::handle chunk_id) {
    nb::dict out = status(success, message);
    out["chunk_id"] = chunk_id;
    return out;
}

// `logger.<level>(format, *args)`: the logger fills the placeholders.
template <class... Args>
void log_args(nb::handle logger, const char *level, const char *format, Args &&...args) {
    logger.attr(level)(nb::str(format), std::forward<Args>(args)...);
}

// `module.syncify(operation)(*args, **kwargs)`.
inline nb::object run_sync(nb::handle module, nb::handle operation, nb::handle args, nb::handle kwargs) {
    nb::object sync = module.attr("syncify")(operation);
    return call(sync, args, kwargs);
}

// The error text as the host renders it (`str(error)`).
inline nb::str error_text(const nb::python_error &e) { return str(vt::error_text(e)); }

// The consecutive slices of `batch_size` items of a list, in order.
inline nb::list split_into_batches(nb::handle full_list, nb::handle batch_size) {
    nb::list items = to_list(full_list);
    Py_ssize_t step = PyNumber_AsSsize_t(batch_size.ptr(), PyExc_OverflowError);
    if (step == -1 && PyErr_Occurred()) throw nb::python_error();
    if (step < 1) raise(PyExc_ValueError, "batch_size must be greater than 0");
    nb::list batches;
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t start = 0; start < n; start += step) {
        batches.append(slice(items, start, start + step));
    }
    return batches;
}

// --------------------------------------------------------------- paging --

// The page `get_file_chunks` asks for: its two arguments, checked (size
// first) and converted once, here at the edge; the figures are computed in
// C++ from them.
class PageRequest {
  public:
    // "size must be greater than 0", then "page must be greater than or equal
    // to 0" (value errors); an argument that is not an integer is a TypeError
    // naming it.
    PageRequest(nb::handle page, nb::handle size) : page_arg_(nb::borrow(page)), size_arg_(nb::borrow(size)) {
        size_ = integer(size, "size");
        if (size_ <= 0) raise(PyExc_ValueError, "size must be greater than 0");
        page_ = integer(page, "page");
        if (page_ < 0) raise(PyExc_ValueError, "page must be greater than or equal to 0");
    }

    long long page() const { return page_; }
    long long size() const { return size_; }
    // `size` as the caller gave it.
    nb::handle size_arg() const { return size_arg_; }
    bool first() const { return page_ == 0; }

    // `page * size` for the store's `offset`.
    nb::int_ offset() const {
        if (page_ > std::numeric_limits<long long>::max() / size_)
            raise(PyExc_OverflowError, "page * size is too large for a query offset");
        return nb::int_(page_ * size_);
    }

    // The "pagination" mapping for `total` chunks: the store's count as it
    // answered it (a number of chunks; anything else is a TypeError).
    nb::dict pagination(nb::handle total) const {
        const long long count = store_count(total);
        // ceil(count / size), as Python's -(-count // size).
        long long pages = count / size_;
        if (count > 0 && count % size_ != 0) ++pages;
        nb::dict out;
        out["page"] = page_arg_;
        out["size"] = size_arg_;
        out["total_chunks"] = total;
        out["total_pages"] = nb::int_(pages);
        out["has_next"] = nb::bool_(page_ < pages - 1);
        out["has_previous"] = nb::bool_(page_ > 0);
        return out;
    }

  private:
    static long long integer(nb::handle value, const char *name) {
        if (!PyIndex_Check(value.ptr()))
            raise(PyExc_TypeError, cat(name, " must be an integer, not ", to_utf8(class_name(value))));
        return as_long_long(value);
    }

    static long long store_count(nb::handle total) {
        if (!PyIndex_Check(total.ptr()))
            raise(PyExc_TypeError,
                  cat("the data store's get_size gave ", to_utf8(class_name(total)), ", not a number of chunks"));
        return as_long_long(total);
    }

    nb::object page_arg_, size_arg_;
    long long page_ = 0, size_ = 0;
};

// ------------------------------------------------------ data-store indexers --
//
// Every helper below reads the names it calls (`eq`, `and_`, `syncify`,
// `QueryOptions`, `Element`, `CHUNK_KEYS`, `Mapping`, the not-found errors,
// `lru_cache`, ...) from the indexer module handed to it, at call time, so
// that a host patching one module's name is seen by that module alone.

constexpr long kDefaultBatchSize = 100;
constexpr long kDefaultMaxRetries = 3;
constexpr long kDefaultCacheSize = 128;

// Binds on the indexer module, in this order, the store errors it reads
// (`ESConnectionError`, `ESConnectionTimeout`, `ESNotFoundError`, the three
// `OS...` ones, `HttpxConnectError`, `HttpxConnectTimeout`,
// `HttpxTimeoutException`), then `Mapping` and `lru_cache`.
void bind_store_errors(nb::module_ &m);

// Binds `DEFAULT_BATCH_SIZE`, `DEFAULT_MAX_RETRIES`, `DEFAULT_CACHE_SIZE`,
// `DEFAULT_DATA_STORE_MAP` ("chroma", "elasticsearch", "opensearch" to the
// module's data store classes) and `DEFAULT_RETRYABLE_EXCEPTIONS` (the
// connection and time-out errors bound by `bind_store_errors`).
void bind_store_defaults(nb::module_ &m);

// Makes a data-store indexer class travel as its settings: its store cache
// (the least-recently-used cache of `init_store_cache`, with the stores it
// opened) travels as its size and is built anew, empty, on the other side.
void travel_with_store_cache(nb::handle cls);

// `__init__(data_store_map, cache_size, retryable_exceptions)`: the instance
// logger, the store map and retryable errors (the module's defaults when
// none or empty), and the instance's own least-recently-used cache over its
// `_create_datastore_instance_cached`.
void init_store_cache(nb::handle self, nb::handle module, nb::handle data_store_map, nb::handle cache_size,
                      nb::handle retryable_exceptions);

// Binds `__init__` (`init` calls `init_store_cache`) with the signature and
// docstring both data-store indexers show.
template <class F>
ClassBuilder &def_store_cache_init(ClassBuilder &builder, F &&init) {
    using nb::arg;
    return builder.def(
        "__init__", std::forward<F>(init),
        nb::sig("def __init__(self, data_store_map: dict[str, type] | None = None, cache_size: int = 128, "
                "retryable_exceptions: tuple[type[BaseException], ...] | None = None) -> None"),
        arg("data_store_map").none() = nb::none(), arg("cache_size") = kDefaultCacheSize,
        arg("retryable_exceptions").none() = nb::none(),
        "`data_store_map` maps an engine name to its data store class (Chroma, Elasticsearch and OpenSearch by "
        "default); `cache_size` bounds the cache of built data stores; `retryable_exceptions` are the errors "
        "after which a batch write is tried again (connection failures and time-outs by default).");
}

// "batch_size must be greater than 0", then `retries_message` when
// `max_retries` is negative (value errors).
void check_batch_options(nb::handle batch_size, nb::handle max_retries, const char *retries_message);

// "db_engine is required", "db_config is required" (empty or None), then
// "Unsupported {kind} db engine: {db_engine}" when the instance's store map
// does not name the engine (value errors).
void check_store_options(nb::handle self, nb::handle db_engine, nb::handle db_config, const char *kind);

// `eq(METADATA_FILE_ID_KEY, file_id)`, and that filter `and_` the chunk's
// `eq(METADATA_CHUNK_ID_KEY, chunk_id)`.
nb::object file_filter(nb::handle module, nb::handle file_id);
nb::object chunk_filter(nb::handle module, nb::handle chunk_id, nb::handle file_id);

// `syncify(operation)(**kwargs)` and `syncify(operation)(arg)`.
inline nb::object run_with_kwargs(nb::handle module, nb::handle operation, nb::dict kwargs) {
    return run_sync(module, operation, nb::tuple(), kwargs);
}
inline nb::object run_with_arg(nb::handle module, nb::handle operation, nb::handle arg) {
    return run_sync(module, operation, nb::make_tuple(arg), nb::dict());
}

// "Chunk not found for chunk_id '{chunk_id}' and file_id '{file_id}'".
std::string chunk_not_found(nb::handle chunk_id, nb::handle file_id);

// Whether the error is the Elasticsearch or OpenSearch not-found error.
bool is_store_not_found(nb::handle module, const nb::python_error &e);

// The chunk from a full-text capability's `retrieve` (one record, by the
// chunk filter) as an element mapping, or None.
nb::object retrieve_chunk(nb::handle module, nb::handle fulltext, nb::handle chunk_id, nb::handle file_id);

// The requested page from a full-text capability's `retrieve`: `filters`,
// `limit` the page size, `offset` page * size, ordered by "metadata.order";
// no answer is an empty page.
nb::object retrieve_page(nb::handle module, nb::handle fulltext, nb::handle filters, const PageRequest &request);

// {"chunks": the chunks as element mappings, "pagination": pagination}.
nb::dict page_result(nb::handle module, nb::handle chunks, nb::dict pagination);

// Runs the capability's `update` writing `patch` into the chunk's metadata.
void update_chunk_metadata_values(nb::handle module, nb::handle capability, nb::handle chunk_id, nb::handle file_id,
                                  nb::handle patch);

// Runs `delete(filters=..., conflicts="proceed" when `proceed`)` and reads
// its answer: {"deleted", "version_conflicts" (an int)} from a mapping, {}
// from anything else.
nb::dict delete_outcome(nb::handle module, nb::handle delete_operation, nb::handle filters, bool proceed);

}  // namespace vt::indexer
