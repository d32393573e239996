"""FulltextDBIndexer on the three real stores (Chroma, OpenSearch, the Elasticsearch fake)."""

from __future__ import annotations

import logging
from typing import Any
from unittest import mock

import pytest
from indexer_stores import Engine, chain, element, messages  # noqa: F401

from vorn_tavrine.indexer import BaseIndexer
from vorn_tavrine.indexer.fulltext import FulltextDBIndexer
from vorn_tavrine.indexer.fulltext import fulltext_db_indexer as module


def opts(engine: Engine, **extra: Any) -> dict[str, Any]:
    return {"db_engine": engine.name, "db_config": engine.config, **extra}


def stored_ids(ix: FulltextDBIndexer, engine: Engine, file_id: str) -> list[str]:
    page = ix.get_file_chunks(file_id, size=1000, **opts(engine))
    return [c["metadata"]["chunk_id"] for c in page["chunks"]]


# --- module and construction ---------------------------------------------------


def test_module_constants_and_class() -> None:
    from elasticsearch.exceptions import ConnectionError as ESConn, NotFoundError as ESNotFound
    from opensearchpy.exceptions import ConnectionError as OSConn, NotFoundError as OSNotFound
    from vorn_datastore.data_store import ChromaDataStore, ElasticsearchDataStore, OpenSearchDataStore

    assert issubclass(FulltextDBIndexer, BaseIndexer)
    assert (module.DEFAULT_BATCH_SIZE, module.DEFAULT_MAX_RETRIES, module.DEFAULT_CACHE_SIZE) == (100, 3, 128)
    assert module.DEFAULT_DATA_STORE_MAP == {"chroma": ChromaDataStore, "elasticsearch": ElasticsearchDataStore,
                                             "opensearch": OpenSearchDataStore}
    assert len(module.DEFAULT_RETRYABLE_EXCEPTIONS) == 7
    assert module.DEFAULT_RETRYABLE_EXCEPTIONS[0] is ESConn and module.DEFAULT_RETRYABLE_EXCEPTIONS[2] is OSConn
    assert (module.ESNotFoundError, module.OSNotFoundError) == (ESNotFound, OSNotFound)
    assert module.CHUNK_IDENTITY_METADATA_KEYS == ("chunk_id", "file_id")
    ix = FulltextDBIndexer(data_store_map={}, retryable_exceptions=[])
    assert ix.data_store_map is module.DEFAULT_DATA_STORE_MAP
    assert ix.retryable_exceptions is module.DEFAULT_RETRYABLE_EXCEPTIONS
    assert list(vars(ix)) == ["logger", "data_store_map", "retryable_exceptions", "_create_datastore_instance_cached"]

    class Mine(FulltextDBIndexer):
        pass

    assert Mine().logger.name == "Mine"


@pytest.mark.parametrize(
    ("kwargs", "error", "message"),
    [
        ({"db_config": {"x": 1}}, KeyError, "db_engine"),
        ({"db_engine": "chroma"}, KeyError, "db_config"),
        ({"db_engine": "", "db_config": {"x": 1}}, ValueError, "db_engine is required"),
        ({"db_engine": None, "db_config": {"x": 1}}, ValueError, "db_engine is required"),
        ({"db_engine": "chroma", "db_config": {}}, ValueError, "db_config is required"),
        ({"db_engine": "memory", "db_config": {"x": 1}}, ValueError, "Unsupported fulltext db engine: memory"),
        ({"db_engine": "chroma", "db_config": {"x": 1}, "batch_size": 0}, ValueError,
         "batch_size must be greater than 0"),
        ({"db_engine": "chroma", "db_config": {"x": 1}, "batch_size": 0, "max_retries": -1}, ValueError,
         "batch_size must be greater than 0"),
        ({"db_engine": "chroma", "db_config": {"x": 1}, "max_retries": -1}, ValueError,
         "max_retries must be non-negative"),
        ({"db_engine": "chroma", "db_config": {"persist_directory": "/nowhere"}}, ValueError,
         "Missing required parameters: {'collection_name'}"),
    ],
)
def test_bad_options_raise_before_anything_is_written(kwargs: dict[str, Any], error: type, message: str) -> None:
    ix = FulltextDBIndexer()
    with pytest.raises(error, match=message.replace("{", r"\{").replace("}", r"\}")):
        ix.index_chunks([element("c-1")], **kwargs)
    assert ix._create_datastore_instance_cached.cache_info().currsize == 0


def test_data_store_cache_is_keyed_by_configuration_and_engine(tmp_path, records) -> None:
    created: list[dict[str, Any]] = []

    class Store:
        def __init__(self, collection_name: str, persist_directory: str | None = None) -> None:
            created.append({"collection_name": collection_name, "persist_directory": persist_directory})

        def with_fulltext(self, collection_name: str) -> None:
            self.fulltext_name = collection_name

    ix = FulltextDBIndexer(data_store_map={"a": Store, "b": Store})
    first = ix._get_or_create_datastore_instance("a", {"collection_name": "c", "extra": [1, {"k": 2}]})
    again = ix._get_or_create_datastore_instance("a", {"extra": [1, {"k": 2}], "collection_name": "c"})
    other = ix._get_or_create_datastore_instance("b", {"collection_name": "c", "extra": [1, {"k": 2}]})
    assert first is again and other is not first
    assert created == [{"collection_name": "c", "persist_directory": None}] * 2
    assert first.fulltext_name == "c"
    assert messages(records).count("Creating fulltext datastore instance with LRU cache") == 2

    small = FulltextDBIndexer(data_store_map={"a": Store}, cache_size=1)
    for name in ["x", "y", "x", "y"]:
        small._get_or_create_datastore_instance("a", {"collection_name": name})
    assert len(created) == 6


# --- writes and reads, on every engine -------------------------------------------


def test_index_page_and_read_back(engine: Engine) -> None:
    ix = FulltextDBIndexer()
    elements = chain("file-a", 45)
    elements[3]["metadata"]["order"] = 0.5  # stored order, not insertion order, decides
    assert ix.index_chunks(elements + chain("file-b", 2), batch_size=20, **opts(engine)) == {
        "success": True, "error_message": "", "total": 47}

    first = ix.get_file_chunks("file-a", **opts(engine))
    assert first["pagination"] == {"page": 0, "size": 20, "total_chunks": 45, "total_pages": 3,
                                   "has_next": True, "has_previous": False}
    assert [c["metadata"]["chunk_id"] for c in first["chunks"][:2]] == ["file-a-4", "file-a-1"]
    assert first["chunks"][0] == elements[3]
    last = ix.get_file_chunks("file-a", page=2, size=20, **opts(engine))
    assert len(last["chunks"]) == 5 and last["pagination"]["has_next"] is False
    beyond = ix.get_file_chunks("file-a", page=5, size=20, **opts(engine))
    assert beyond["chunks"] == [] and beyond["pagination"]["total_pages"] == 3
    assert beyond["pagination"]["has_previous"] is True

    assert ix.get_chunk("file-a-7", "file-a", **opts(engine)) == elements[6]
    assert ix.get_chunk("file-a-7", "file-b", **opts(engine)) is None
    assert ix.get_chunk("nope", "file-a", **opts(engine)) is None


def test_short_first_page_skips_the_count(engine: Engine) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 7) + chain("g", 20), **opts(engine))
    store = ix._get_or_create_datastore_instance(engine.name, engine.config)
    with mock.patch.object(type(store.fulltext), "get_size", autospec=True,
                           side_effect=type(store.fulltext).get_size) as counted:
        assert ix.get_file_chunks("f", **opts(engine))["pagination"]["total_chunks"] == 7
        assert counted.call_count == 0
        assert ix.get_file_chunks("g", **opts(engine))["pagination"]["total_chunks"] == 20
        assert counted.call_count == 1
    empty = ix.get_file_chunks("none", **opts(engine))
    assert empty == {"chunks": [], "pagination": {"page": 0, "size": 20, "total_chunks": 0, "total_pages": 0,
                                                  "has_next": False, "has_previous": False}}


@pytest.mark.parametrize(("page", "size", "message"), [
    (-1, 0, "size must be greater than 0"), (0, -3, "size must be greater than 0"),
    (-1, 20, "page must be greater than or equal to 0"),
])
def test_paging_arguments_are_checked_first(page: int, size: int, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        FulltextDBIndexer().get_file_chunks("f", page=page, size=size)


def test_stored_chunk_without_structure_reads_as_uncategorized(engine: Engine) -> None:
    from vorn_core.schema import Chunk
    from vorn_core.concurrency import syncify

    ix = FulltextDBIndexer()
    store = ix._get_or_create_datastore_instance(engine.name, engine.config)
    meta = {"source": "s", "source_type": "txt", "loaded_datetime": "d", "file_id": "f", "chunk_id": "c"}
    syncify(store.fulltext.create)(Chunk(id="c", content="x", metadata=meta))
    got = ix.get_chunk("c", "f", **opts(engine))
    assert got == {"text": "x", "structure": "uncategorized", "metadata": meta}


@pytest.mark.parametrize(("bad", "message"), [
    ({"chunk_id": ""}, "Missing required metadata field: 'chunk_id'"),
    ({"file_id": None}, "Missing required metadata field: 'file_id'"),
])
def test_index_chunks_checks_every_element_before_writing(engine: Engine, bad: dict, message: str) -> None:
    ix = FulltextDBIndexer()
    elements = chain("f", 10)
    elements[-1]["metadata"].update(bad)
    with pytest.raises(ValueError, match=message):
        ix.index_chunks(elements, **opts(engine))
    with pytest.raises(ValueError, match=message):
        ix.index_chunk(elements[-1], **opts(engine))
    assert stored_ids(ix, engine, "f") == []


def test_index_chunk_and_neighbours(engine: Engine) -> None:
    ix = FulltextDBIndexer()
    a, b = element("c-1", order=1.0, next_chunk="c-2"), element("c-2", order=2.0, previous_chunk="c-1")
    ix.index_chunks([a, b], **opts(engine))
    middle = element("c-1.5", order=1.5, previous_chunk="c-1", next_chunk="c-2")
    assert ix.index_chunk(middle, **opts(engine)) == {"success": True, "error_message": "", "chunk_id": "c-1.5"}
    assert ix.get_chunk("c-1", "file-a", **opts(engine))["metadata"]["next_chunk"] == "c-2"
    assert stored_ids(ix, engine, "file-a") == ["c-1", "c-1.5", "c-2"]


# --- batches and retries -----------------------------------------------------------


class Flaky:
    """Fails `create` with the given errors, one per call, then lets it through."""

    def __init__(self, errors: list[BaseException | None]) -> None:
        self.errors = list(errors)
        self.sizes: list[int] = []

    def wrap(self, create):
        async def flaky(chunks):
            self.sizes.append(len(chunks) if isinstance(chunks, list) else 1)
            error = self.errors.pop(0) if self.errors else None
            if error is not None:
                raise error
            return await create(chunks)

        return flaky


def retryable() -> Exception:
    from opensearchpy.exceptions import ConnectionError

    return ConnectionError("N/A", "connection refused", None)


@pytest.mark.parametrize(
    ("errors", "max_retries", "warnings", "raised", "stored"),
    [
        ([None, retryable()], 3, ["Attempt 1 for batch #2 failed"], None, 250),
        ([retryable()], 0, ["Attempt 1 for batch #1 failed"], "ConnectionError", 0),
        ([retryable()] * 4, 3, [f"Attempt {i} for batch #1 failed" for i in range(1, 5)], "ConnectionError", 0),
        ([None, None, RuntimeError("disk full")], 3, [], "RuntimeError", 200),
    ],
)
def test_batches_retry_only_connection_failures(engine: Engine, records, errors, max_retries, warnings, raised,
                                                stored) -> None:
    ix = FulltextDBIndexer()
    store = ix._get_or_create_datastore_instance(engine.name, engine.config)
    flaky = Flaky(errors)
    store.fulltext.create = flaky.wrap(store.fulltext.create)
    call = lambda: ix.index_chunks(chain("f", 250), max_retries=max_retries, **opts(engine))  # noqa: E731
    if raised:
        with pytest.raises(Exception) as info:
            call()
        assert type(info.value).__name__ == raised
    else:
        assert call() == {"success": True, "error_message": "", "total": 250}
    assert [m.split(":")[0] for m in messages(records, logging.WARNING)] == warnings
    errors_logged = messages(records, logging.ERROR)
    if raised == "RuntimeError":
        assert errors_logged == ["Batch #3 failed: RuntimeError: disk full"]
    assert "Split data into 3 batches." in messages(records, logging.INFO)
    assert len(stored_ids(ix, engine, "f")) == stored


def test_empty_list_writes_nothing(engine: Engine, records) -> None:
    ix = FulltextDBIndexer()
    assert ix.index_chunks([], **opts(engine)) == {"success": True, "error_message": "", "total": 0}
    assert "Split data into 0 batches." in messages(records)


# --- updates -------------------------------------------------------------------------


def test_update_chunk_replaces_text_and_whole_metadata(engine: Engine) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks([element("c-1", page_number=3)], **opts(engine))
    new = element("c-1", text="rewritten", structure="title")
    assert ix.update_chunk(new, **opts(engine)) == {"success": True, "error_message": "", "chunk_id": "c-1"}
    assert ix.get_chunk("c-1", "file-a", **opts(engine)) == new

    missing = element("c-9")
    assert ix.update_chunk(missing, **opts(engine)) == {
        "success": False, "error_message": "Chunk not found for chunk_id 'c-9' and file_id 'file-a'",
        "chunk_id": "c-9"}
    assert ix.get_chunk("c-9", "file-a", **opts(engine)) is None


def test_failed_update_write_puts_the_old_chunk_back(engine: Engine) -> None:
    ix = FulltextDBIndexer()
    old = element("c-1", text="old text", page_number=3)
    ix.index_chunks([old], **opts(engine))
    store = ix._get_or_create_datastore_instance(engine.name, engine.config)
    store.fulltext.create = Flaky([RuntimeError("write refused")]).wrap(store.fulltext.create)
    result = ix.update_chunk(element("c-1", text="new text"), **opts(engine))
    assert result["success"] is False and result["chunk_id"] == "c-1"
    assert "write refused" in result["error_message"] and "restored" in result["error_message"]
    assert ix.get_chunk("c-1", "file-a", **opts(engine)) == old


def test_update_chunk_metadata_merges_and_keeps_identity(engine: Engine, records) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks([element("c-1", page_number=3, lang="id")], **opts(engine))
    assert ix.update_chunk_metadata("c-1", "file-a", {"file_id": "other", "page_number": 4}, **opts(engine)) == {
        "success": True, "error_message": ""}
    meta = ix.get_chunk("c-1", "file-a", **opts(engine))["metadata"]
    assert (meta["page_number"], meta["lang"], meta["file_id"]) == (4, "id", "file-a")

    assert ix.update_chunk_metadata("c-1", "file-a", {"chunk_id": "x", "file_id": "y"}, **opts(engine))["success"]
    assert ("No updatable metadata fields for chunk 'c-1' in file_id 'file-a'; nothing to update"
            in messages(records, logging.INFO))
    assert ix.update_chunk_metadata("c-9", "file-a", {}, **opts(engine)) == {
        "success": False, "error_message": "Chunk not found for chunk_id 'c-9' and file_id 'file-a'"}


# --- deletes -------------------------------------------------------------------------


def test_deletes_succeed_on_nothing_and_twice(engine: Engine) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 3), **opts(engine))
    ok = {"success": True, "error_message": ""}
    assert ix.delete_chunk("f-2", "f", **opts(engine)) == ok
    assert ix.delete_chunk("f-2", "f", **opts(engine)) == ok
    assert stored_ids(ix, engine, "f") == ["f-1", "f-3"]
    assert ix.delete_file_chunks("f", **opts(engine)) == ok
    assert ix.delete_file_chunks("f", **opts(engine)) == ok
    assert stored_ids(ix, engine, "f") == []


def test_missing_index(engine: Engine, records) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(engine))
    store = ix._get_or_create_datastore_instance(engine.name, engine.config)
    engine.drop(store)
    if engine.name == "chroma":
        # A missing collection is no search-engine index: its error reaches the caller.
        with pytest.raises(Exception, match="does not exist|not found|NotFound"):
            ix.delete_chunk("f-1", "f", **opts(engine))
        return
    ok = {"success": True, "error_message": ""}
    assert ix.delete_chunk("f-1", "f", **opts(engine)) == ok
    assert ix.delete_file_chunks("f", **opts(engine)) == ok
    assert messages(records, logging.INFO)[-2:] == [
        "Index not found for chunk 'f-1' in file_id 'f', nothing to delete",
        "Index not found for file_id 'f', nothing to delete"]


def test_chroma_delete_gets_no_conflicts_option(tmp_path) -> None:
    from indexer_stores import make_chroma

    engine = make_chroma(tmp_path)
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(engine))
    store = ix._get_or_create_datastore_instance(engine.name, engine.config)
    with mock.patch.object(type(store.fulltext), "delete", autospec=True,
                           side_effect=type(store.fulltext).delete) as spy:
        assert ix.delete_file_chunks("f", **opts(engine))["success"]
    assert spy.call_args.kwargs == {"filters": mock.ANY}


def test_delete_chunk_reports_conflicts(search_engine: Engine, records) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(search_engine))
    store = ix._get_or_create_datastore_instance(search_engine.name, search_engine.config)
    search_engine.conflict_next_deletes(store, 1)
    assert ix.delete_chunk("f-1", "f", **opts(search_engine)) == {
        "success": False,
        "error_message": "Delete skipped for chunk 'f-1' in file_id 'f' due to 1 version conflict(s); the chunk "
                         "was concurrently modified and not deleted. Try again in a few seconds."}
    assert stored_ids(ix, search_engine, "f") == ["f-1", "f-2"]


@pytest.mark.parametrize(("conflicted_calls", "max_retries", "success", "warnings"), [
    (2, 3, True, ["Delete attempt 1/4", "Delete attempt 2/4"]),
    (1, 0, False, ["Delete attempt 1/1"]),
])
def test_delete_file_chunks_repeats_while_records_conflict(search_engine: Engine, records, conflicted_calls,
                                                          max_retries, success, warnings) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 3), **opts(search_engine))
    store = ix._get_or_create_datastore_instance(search_engine.name, search_engine.config)
    search_engine.conflict_next_deletes(store, conflicted_calls)
    result = ix.delete_file_chunks("f", max_retries=max_retries, **opts(search_engine))
    assert result["success"] is success
    assert [m.split(" for")[0] for m in messages(records, logging.WARNING)] == warnings
    if success:
        assert stored_ids(ix, search_engine, "f") == []
    else:
        assert result["error_message"] == "Delete for file_id 'f' still had 3 version conflict(s) after 1 attempt(s)."
        assert stored_ids(ix, search_engine, "f") == ["f-1", "f-2", "f-3"]


def test_delete_file_chunks_checks_max_retries() -> None:
    with pytest.raises(ValueError, match="max_retries must be non-negative"):
        FulltextDBIndexer().delete_file_chunks("f", db_engine="chroma", db_config={"x": 1}, max_retries=-1)


# --- file replacement -------------------------------------------------------------------


def test_index_file_chunks_replaces_the_file(engine: Engine) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 5) + chain("g", 1), **opts(engine))
    assert ix.index_file_chunks(chain("f", 2, start=10), "f", max_retries=0, **opts(engine)) == {
        "success": True, "error_message": "", "total": 2}
    assert stored_ids(ix, engine, "f") == ["f-10", "f-11"]
    assert stored_ids(ix, engine, "g") == ["g-1"]
    assert ix.index_file_chunks([], "f", **opts(engine))["total"] == 0
    assert stored_ids(ix, engine, "f") == []


@pytest.mark.parametrize(("change", "message"), [
    ({"chunk_id": None}, "Missing required metadata field: 'chunk_id'"),
    ({"file_id": None}, "Missing required metadata field: 'file_id'"),
    ({"file_id": "other"}, "Chunk 'f-3' has file_id 'other', not the file_id 'f' being indexed"),
])
def test_index_file_chunks_checks_everything_before_deleting(engine: Engine, change, message) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(engine))
    replacement = chain("f", 3, start=1)
    replacement[2]["metadata"].update(change)
    with pytest.raises(ValueError, match=message):
        ix.index_file_chunks(replacement, "f", **opts(engine))
    with pytest.raises(KeyError):
        ix.index_file_chunks([{"text": "no metadata"}], "f", **opts(engine))
    assert stored_ids(ix, engine, "f") == ["f-1", "f-2"]


def test_index_file_chunks_stops_when_the_cleanup_fails(search_engine: Engine) -> None:
    ix = FulltextDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(search_engine))
    store = ix._get_or_create_datastore_instance(search_engine.name, search_engine.config)
    search_engine.conflict_next_deletes(store, 4)
    result = ix.index_file_chunks(chain("f", 1, start=7), "f", max_retries=0, **opts(search_engine))
    assert result == {"success": False, "total": 0,
                      "error_message": "Delete for file_id 'f' still had 2 version conflict(s) after 4 attempt(s)."}
    assert stored_ids(ix, search_engine, "f") == ["f-1", "f-2"]
