"""VectorDBIndexer on the three real stores, with deterministic embeddings."""

from __future__ import annotations

import asyncio
import logging
import os
import uuid
from typing import Any
from unittest import mock

import pytest
from indexer_stores import Engine, chain, element, make_chroma, messages
from vorn_datastore.core.filters import eq
from vorn_inference import build_em_invoker
from vorn_inference.testing import ScriptedEMInvoker

from vorn_tavrine.indexer import BaseIndexer
from vorn_tavrine.indexer.vector import VectorDBIndexer
from vorn_tavrine.indexer.vector import vector_db_indexer as module

MODEL = {"model_id": "local/hash-8", "config": {"dimension": 8}}


def embed(text: str, _dimension: int = 8, em: dict[str, Any] | None = None) -> list[float]:
    return asyncio.run(build_em_invoker(**(em or MODEL)).invoke([text]))[0]


def opts(engine: Engine, em: dict[str, Any] | None = None, **extra: Any) -> dict[str, Any]:
    return {"em_invoker_kwargs": em or MODEL, "db_engine": engine.name, "db_config": engine.config, **extra}


def store_of(ix: VectorDBIndexer, engine: Engine, em: dict[str, Any] | None = None):
    return ix._get_or_create_datastore_instance(em or MODEL, engine.name, engine.config)


def stored_ids(ix: VectorDBIndexer, engine: Engine, file_id: str, em: dict | None = None) -> list[str]:
    page = ix.get_file_chunks(file_id, size=1000, **opts(engine, em))
    return [c["metadata"]["chunk_id"] for c in page["chunks"]]


def stored_vector(store: Any, chunk_id: str) -> list[float]:
    backend = store._store
    if hasattr(backend, "collection"):
        return [float(v) for v in backend.collection.get(ids=[chunk_id], include=["embeddings"])["embeddings"][0]]
    return backend.search(eq("id", chunk_id), None)[0]["vector"]


def scripted(**kwargs: Any) -> tuple[ScriptedEMInvoker, dict[str, Any]]:
    name = f"em-{uuid.uuid4().hex[:8]}"
    invoker = ScriptedEMInvoker(dimension=8, **kwargs).register(name)
    return invoker, {"model_id": f"scripted/{name}"}


class FailingWrites:
    """`create_from_vector` that raises the given errors, one per call, then writes."""

    def __init__(self, store: Any, errors: list[BaseException | None]) -> None:
        self.errors = list(errors)
        self.sizes: list[int] = []
        real = store.vector.create_from_vector

        async def create_from_vector(payload):
            payload = list(payload)
            self.sizes.append(len(payload))
            error = self.errors.pop(0) if self.errors else None
            if error is not None:
                raise error
            return await real(payload)

        store.vector.create_from_vector = create_from_vector


def connection_error() -> Exception:
    from opensearchpy.exceptions import ConnectionError

    return ConnectionError("N/A", "connection refused", None)


# --- class, options and the data-store cache ---------------------------------------


def test_module_constants_and_construction() -> None:
    assert issubclass(VectorDBIndexer, BaseIndexer)
    assert (module.DEFAULT_BATCH_SIZE, module.DEFAULT_MAX_RETRIES, module.DEFAULT_CACHE_SIZE) == (100, 3, 128)
    assert list(module.DEFAULT_DATA_STORE_MAP) == ["chroma", "elasticsearch", "opensearch"]
    assert len(module.DEFAULT_RETRYABLE_EXCEPTIONS) == 7
    assert module.EM_INVOKER_KWARGS_KEY == "em_invoker_kwargs"
    assert module.CHUNK_IDENTITY_METADATA_KEYS == ("chunk_id", "file_id")
    ix = VectorDBIndexer(data_store_map={}, retryable_exceptions=())
    assert ix.data_store_map is module.DEFAULT_DATA_STORE_MAP
    assert list(vars(ix)) == ["logger", "data_store_map", "retryable_exceptions", "_create_datastore_instance_cached"]
    assert type("Sub", (VectorDBIndexer,), {})().logger.name == "Sub"


@pytest.mark.parametrize(("kwargs", "error", "message"), [
    ({"db_engine": "chroma", "db_config": {"x": 1}, "batch_size": 0}, KeyError, "em_invoker_kwargs"),
    ({"em_invoker_kwargs": {}, "db_engine": None, "db_config": {"x": 1}}, ValueError, "em_invoker_kwargs is required"),
    ({"em_invoker_kwargs": MODEL, "db_engine": "", "db_config": {"x": 1}}, ValueError, "db_engine is required"),
    ({"em_invoker_kwargs": MODEL, "db_engine": "chroma", "db_config": {}}, ValueError, "db_config is required"),
    ({"em_invoker_kwargs": MODEL, "db_engine": "Chroma", "db_config": {"x": 1}}, ValueError,
     "Unsupported vector db engine: Chroma"),
    ({"em_invoker_kwargs": MODEL, "db_engine": "chroma", "db_config": {"x": 1}, "batch_size": 0,
      "max_retries": -1}, ValueError, "batch_size must be greater than 0"),
    ({"em_invoker_kwargs": MODEL, "db_engine": "chroma", "db_config": {"x": 1}, "max_retries": -1}, ValueError,
     "max_retries must be greater than or equal to 0"),
    ({"em_invoker_kwargs": MODEL, "db_engine": "chroma", "db_config": {"colour": "red"}}, ValueError,
     "Invalid parameters for ChromaDataStore or with_vector"),
    ({"em_invoker_kwargs": {"model_id": "nowhere/x"}, "db_engine": "chroma", "db_config": {"x": 1}}, ValueError,
     "Unknown embedding provider"),
])
def test_option_and_settings_errors_are_raised(kwargs, error, message) -> None:
    ix = VectorDBIndexer()
    with pytest.raises(error, match=message):
        ix.index_chunks([element("c-1")], **kwargs)
    if not {"batch_size", "max_retries"} & set(kwargs):
        with pytest.raises(error, match=message):
            ix.delete_file_chunks("f", **kwargs)
    assert ix._create_datastore_instance_cached.cache_info().currsize == 0


def test_cache_builds_once_per_configuration(tmp_path, records) -> None:
    invoker, em = scripted()
    ix = VectorDBIndexer(cache_size=2)
    config = {"collection_name": "aaa", "persist_directory": str(tmp_path)}
    first = ix._get_or_create_datastore_instance(em, "chroma", config)
    same = ix._get_or_create_datastore_instance(dict(em), "chroma", dict(reversed(list(config.items()))))
    assert same is first and len(invoker.builds) == 1
    assert messages(records).count("Creating datastore instance with LRU cache") == 1
    assert VectorDBIndexer()._get_or_create_datastore_instance(em, "chroma", config) is not first
    b, c = dict(config, collection_name="bbb"), dict(config, collection_name="ccc")
    for cfg in (b, c, config):
        ix._get_or_create_datastore_instance(em, "chroma", cfg)
    assert len(invoker.builds) == 5  # A, A for the other indexer, then B, C and A again (evicted by C)
    assert first.vector.em_invoker is invoker


# --- list writes on every engine -----------------------------------------------------------


def test_index_file_chunks_replaces_the_file_with_embedded_records(engine: Engine) -> None:
    ix = VectorDBIndexer()
    invoker, em = scripted()
    em.update(credentials={"api_key": "sk-top"}, config={"dimension": 8, "api_key": "sk-nested"})
    built: list[dict[str, Any]] = []

    def build(**kwargs: Any) -> ScriptedEMInvoker:  # a provider that takes its key in config
        built.append(kwargs)
        return invoker

    patch = mock.patch.object(module, "build_em_invoker", build)
    patch.start()
    ix.index_chunks(chain("f", 5) + chain("g", 1), **opts(engine, em))
    given = chain("f", 3, start=10)
    given[0]["metadata"]["em_invoker_kwargs"] = {"stale": True}
    assert ix.index_file_chunks(given, "f", **opts(engine, em)) == {"success": True, "error_message": "", "total": 3}
    assert stored_ids(ix, engine, "f", em) == ["f-10", "f-11", "f-12"]
    assert stored_ids(ix, engine, "g", em) == ["g-1"]
    got = ix.get_chunk("f-10", "f", **opts(engine, em))
    assert got["metadata"]["em_invoker_kwargs"] == {"model_id": em["model_id"], "config": {"dimension": 8}}
    assert built == [em]
    patch.stop()
    assert got["text"] == given[0]["text"] and "structure" not in got["metadata"]
    assert em["credentials"] == {"api_key": "sk-top"} and em["config"]["api_key"] == "sk-nested"
    vector = stored_vector(store_of(ix, engine, em), "f-10")
    assert vector == pytest.approx(asyncio.run(invoker.invoke([given[0]["text"]]))[0])


def test_batches_embed_once_and_count_records(engine: Engine, records) -> None:
    invoker, em = scripted()
    ix = VectorDBIndexer()
    assert ix.index_chunks(chain("f", 250), **opts(engine, em)) == {"success": True, "error_message": "",
                                                                   "total": 250}
    assert [len(call) for call in invoker.calls] == [100, 100, 50]
    assert "Split data into 3 batches." in messages(records) and "Finished indexing 250 records" in messages(records)
    assert ix.index_chunks([], **opts(engine, em)) == {"success": True, "error_message": "", "total": 0}


# "total" is 0 in every failure result, also when earlier batches were written (they stay stored).
@pytest.mark.parametrize(("errors", "max_retries", "warnings", "result", "stored"), [
    ([connection_error()], 0, ["Attempt 1 for batch #1 (size: 100)"], (False, 0), 0),
    ([connection_error()] * 3, 3, [f"Attempt {i} for batch #1 (size: 100)" for i in (1, 2, 3)], (False, 0), 0),
    ([None, connection_error()], 3, ["Attempt 1 for batch #2 (size: 100)"], (True, 250), 250),
    ([None, RuntimeError("disk full")], 3, [], (False, 0), 100),
])
def test_write_retries_and_partial_counts(engine: Engine, records, errors, max_retries, warnings, result,
                                          stored) -> None:
    ix = VectorDBIndexer()
    writes = FailingWrites(store_of(ix, engine), errors)
    out = ix.index_file_chunks(chain("f", 250), "f", max_retries=max_retries, **opts(engine))
    assert (out["success"], out["total"]) == result
    assert [m.split(" failed")[0] for m in messages(records, logging.WARNING)] == warnings
    if errors[-1] is not None and isinstance(errors[-1], RuntimeError):
        assert out["error_message"] == "disk full"
        assert messages(records, logging.ERROR) == ["Exception during batch processing: RuntimeError: disk full"]
        assert len(writes.sizes) == 2  # batch 3 is never tried
    assert len(stored_ids(ix, engine, "f")) == stored


def test_embedding_failure_is_reported_without_retries(engine: Engine, records) -> None:
    invoker, em = scripted(fail_on={"text of f-2"})
    ix = VectorDBIndexer()
    out = ix.index_chunks(chain("f", 3), **opts(engine, em))
    assert out == {"success": False, "error_message": "scripted embedding failure", "total": 0}
    assert messages(records, logging.WARNING) == [] and len(invoker.calls) == 1
    assert stored_ids(ix, engine, "f", em) == []


@pytest.mark.parametrize(("change", "message"), [
    ({"chunk_id": ""}, "Missing required metadata field: 'chunk_id'"),
    ({"file_id": None}, "Missing required metadata field: 'file_id'"),
    ({"file_id": "g"}, "Chunk 'f-2' has file_id 'g', not the file_id 'f' being indexed"),
])
def test_bad_elements_leave_the_stored_file_alone(engine: Engine, change, message) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(engine))
    replacement = chain("f", 2)
    replacement[1]["metadata"].update(change)
    assert ix.index_file_chunks(replacement, "f", **opts(engine)) == {"success": False, "error_message": message,
                                                                     "total": 0}
    if "file_id 'g'" not in message:
        assert ix.index_chunks(replacement + chain("h", 1), **opts(engine))["error_message"] == message
        assert stored_ids(ix, engine, "h") == []
    assert stored_ids(ix, engine, "f") == ["f-1", "f-2"]


def test_payload_override_decides_what_is_written(tmp_path, records) -> None:
    engine = make_chroma(tmp_path)

    class Skipping(VectorDBIndexer):
        def _build_write_payload(self, chunks, vector_capability):
            return []

    class Doubling(VectorDBIndexer):
        def _build_write_payload(self, chunks, vector_capability):
            vectors = self._embed_inputs(vector_capability, [c.content for c in chunks])
            pairs = []
            for c, v in zip(chunks, vectors):
                twin = c.model_copy(update={"id": c.id + "-twin"})
                pairs += [(c, v), (twin, v)]
            return pairs

    assert Skipping().index_chunks(chain("f", 250), **opts(engine))["total"] == 0
    assert "Wrote 0 records from 250 chunks: every chunk was skipped." in messages(records, logging.WARNING)
    assert Skipping().index_chunk(element("c-1"), **opts(engine)) == {
        "success": False, "error_message": "The write payload for chunk 'c-1' is empty, so nothing was indexed.",
        "chunk_id": None}
    assert Doubling().index_chunks(chain("f", 3), **opts(engine))["total"] == 6


# --- deletes -----------------------------------------------------------------------------------


def test_deletes_on_every_engine(engine: Engine, records) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks(chain("f", 3), **opts(engine))
    ok = {"success": True, "error_message": ""}
    assert ix.delete_chunk("f-2", "f", **opts(engine)) == ok
    assert ix.delete_chunk("f-2", "f", **opts(engine)) == ok
    assert stored_ids(ix, engine, "f") == ["f-1", "f-3"]
    assert ix.delete_file_chunks("f", **opts(engine)) == ok
    assert stored_ids(ix, engine, "f") == []
    assert messages(records, logging.INFO)[-1] == "Deleted documents for file_id 'f'"


def test_chroma_delete_gets_the_filter_only(tmp_path) -> None:
    engine = make_chroma(tmp_path)
    ix = VectorDBIndexer()
    ix.index_chunks(chain("f", 1), **opts(engine))
    capability = store_of(ix, engine).vector
    with mock.patch.object(type(capability), "delete", autospec=True, side_effect=type(capability).delete) as spy:
        assert ix.delete_chunk("f-1", "f", **opts(engine))["success"]
    assert list(spy.call_args.kwargs) == ["filters"]


def test_missing_index_counts_as_deleted(search_engine: Engine, records) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks(chain("f", 1), **opts(search_engine))
    search_engine.drop(store_of(ix, search_engine))
    assert ix.delete_chunk("f-1", "f", **opts(search_engine))["success"]
    assert ix.delete_file_chunks("f", **opts(search_engine))["success"]
    assert messages(records, logging.INFO)[-2:] == [
        "Index not found for file_id 'f', treating as successful deletion for chunk_id 'f-1' (nothing to delete)",
        "Index not found for file_id 'f', treating as successful deletion (nothing to delete)"]


@pytest.mark.parametrize(("conflicted", "success"), [(1, True), (4, False)])
def test_conflicts_are_repeated_then_reported(search_engine: Engine, records, conflicted, success) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(search_engine))
    search_engine.conflict_next_deletes(store_of(ix, search_engine), conflicted)
    out = ix.delete_file_chunks("f", **opts(search_engine))
    assert out["success"] is success
    warnings = messages(records, logging.WARNING)
    assert len(warnings) == conflicted
    assert warnings[0] == ("Delete-by-query completed for file_id 'f' (deleted=0, version_conflicts=2); some "
                           "matching documents may remain due to conflicts='proceed'.")
    if success:
        assert stored_ids(ix, search_engine, "f") == []
    else:
        assert out["error_message"] == ("Delete for file_id 'f' left 2 record(s) in place after 4 attempt(s): they "
                                        "changed while the delete ran (version conflicts).")
        assert stored_ids(ix, search_engine, "f") == ["f-1", "f-2"]


def test_index_file_chunks_does_not_write_beside_stale_records(search_engine: Engine) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(search_engine))
    search_engine.conflict_next_deletes(store_of(ix, search_engine), 4)
    out = ix.index_file_chunks(chain("f", 1, start=5), "f", **opts(search_engine))
    assert out["success"] is False and out["total"] == 0 and "left 2 record(s) in place" in out["error_message"]
    assert stored_ids(ix, search_engine, "f") == ["f-1", "f-2"]


def test_delete_chunk_conflict(search_engine: Engine) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks(chain("f", 2), **opts(search_engine))
    search_engine.conflict_next_deletes(store_of(ix, search_engine), 4)
    out = ix.delete_chunk("f-1", "f", **opts(search_engine))
    assert out == {"success": False, "error_message": "Delete for chunk 'f-1' in file_id 'f' left 1 record(s) in "
                   "place after 4 attempt(s): they changed while the delete ran (version conflicts)."}


# --- single chunks and pages -------------------------------------------------------------------


def test_single_chunk_write_and_reads(engine: Engine) -> None:
    ix = VectorDBIndexer()
    elements = chain("f", 45)
    elements[0]["structure"] = "title"
    ix.index_chunks(elements, batch_size=20, **opts(engine))
    page = ix.get_file_chunks("f", page=2, **opts(engine))
    assert len(page["chunks"]) == 5 and page["pagination"] == {
        "page": 2, "size": 20, "total_chunks": 45, "total_pages": 3, "has_next": False, "has_previous": True}
    first = ix.get_file_chunks("f", **opts(engine))
    assert first["chunks"][0]["structure"] == "title" and first["pagination"]["has_next"] is True
    assert ix.get_file_chunks("none", **opts(engine))["pagination"]["total_pages"] == 0
    assert ix.get_chunk("f-1", "g", **opts(engine)) is None

    middle = element("f-1.5", "f", 1.5, previous_chunk="f-1", next_chunk="f-2")
    assert ix.index_chunk(middle, **opts(engine)) == {"success": True, "error_message": "", "chunk_id": "f-1.5"}
    assert "next_chunk" not in ix.get_chunk("f-1", "f", **opts(engine))["metadata"]
    assert stored_ids(ix, engine, "f")[:3] == ["f-1", "f-1.5", "f-2"]


@pytest.mark.parametrize(("bad", "message"), [
    ({"metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d", "file_id": "f"}},
     "Missing required metadata field: 'chunk_id'"),
    ({"metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d"}},
     "Missing required metadata field: 'chunk_id'"),
    ({"metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d", "chunk_id": "c"}},
     "Missing required metadata field: 'file_id'"),
])
def test_index_chunk_reports_bad_elements(tmp_path, bad, message) -> None:
    engine = make_chroma(tmp_path)
    out = VectorDBIndexer().index_chunk({"text": "x", **bad}, **opts(engine))
    assert out == {"success": False, "error_message": message, "chunk_id": None}
    no_text = VectorDBIndexer().index_chunk({"metadata": bad["metadata"]}, **opts(engine))
    assert no_text["success"] is False and "text" in no_text["error_message"]


@pytest.mark.parametrize(("page", "size", "message"), [
    (-1, 0, "size must be greater than 0"), (-1, 20, "page must be greater than or equal to 0")])
def test_page_checks_come_before_the_options(page, size, message) -> None:
    with pytest.raises(ValueError, match=message):
        VectorDBIndexer().get_file_chunks("f", page=page, size=size)


def test_update_chunk(engine: Engine) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks([element("c-1", page_number=3)], **opts(engine))
    new = element("c-1", text="rewritten")
    assert ix.update_chunk(new, **opts(engine)) == {"success": True, "error_message": "", "chunk_id": "c-1"}
    got = ix.get_chunk("c-1", "file-a", **opts(engine))
    assert got["text"] == "rewritten" and "page_number" not in got["metadata"]
    assert stored_vector(store_of(ix, engine), "c-1") == pytest.approx(embed("rewritten", 8))
    assert ix.update_chunk(element("c-9"), **opts(engine)) == {
        "success": False, "error_message": "Chunk not found for chunk_id 'c-9' and file_id 'file-a'",
        "chunk_id": None}
    assert ix.get_chunk("c-9", "file-a", **opts(engine)) is None


def test_failed_embedding_leaves_the_chunk_as_it_was(engine: Engine) -> None:
    invoker, em = scripted(fail_on={"new text"})
    ix = VectorDBIndexer()
    old = element("c-1", text="old text")
    ix.index_chunks([old], **opts(engine, em))
    out = ix.update_chunk(element("c-1", text="new text"), **opts(engine, em))
    assert out == {"success": False, "error_message": "scripted embedding failure", "chunk_id": None}
    assert ix.get_chunk("c-1", "file-a", **opts(engine, em))["text"] == "old text"


def test_failed_write_puts_the_old_record_back(engine: Engine) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks([element("c-1", text="old text")], **opts(engine))
    FailingWrites(store_of(ix, engine), [RuntimeError("write refused")])
    out = ix.update_chunk(element("c-1", text="new text"), max_retries=1, **opts(engine))
    assert out["success"] is False and out["error_message"].startswith("write refused")
    assert "restored" in out["error_message"]
    got = ix.get_chunk("c-1", "file-a", **opts(engine))
    assert got["text"] == "old text"
    assert stored_vector(store_of(ix, engine), "c-1") == pytest.approx(embed("old text", 8))


def test_update_chunk_metadata(engine: Engine) -> None:
    ix = VectorDBIndexer()
    ix.index_chunks([element("c-1", lang="id")], **opts(engine))
    before = stored_vector(store_of(ix, engine), "c-1")
    ok = {"success": True, "error_message": ""}
    assert ix.update_chunk_metadata("c-1", "file-a", {"file_id": "x", "page_number": 4}, **opts(engine)) == ok
    meta = ix.get_chunk("c-1", "file-a", **opts(engine))["metadata"]
    assert (meta["page_number"], meta["lang"], meta["file_id"]) == (4, "id", "file-a")
    assert stored_vector(store_of(ix, engine), "c-1") == pytest.approx(before)
    for nothing in ({}, None, {"chunk_id": "c", "file_id": "f"}):
        assert ix.update_chunk_metadata("c-1", "file-a", nothing, **opts(engine)) == ok
        assert ix.update_chunk_metadata("c-9", "file-a", nothing, **opts(engine)) == {
            "success": False, "error_message": "Chunk not found for chunk_id 'c-9' and file_id 'file-a'"}
    assert ix.get_chunk("c-1", "file-a", **opts(engine))["metadata"] == meta


# --- data-store construction and the stored settings ---------------------------------------------

from vorn_tavrine.indexer.vector.utils import create_datastore_instance, redact_em_invoker_kwargs  # noqa: E402
from vorn_tavrine.indexer.vector.utils import vector_db_utils  # noqa: E402


def test_vector_packages_export_lists() -> None:
    import vorn_tavrine.indexer.vector as vector
    import vorn_tavrine.indexer.vector.utils as utils

    assert vector.__all__ == ["VectorDBIndexer"]
    assert utils.__all__ == ["create_datastore_instance", "redact_em_invoker_kwargs"]


@pytest.mark.parametrize(("given", "expected"), [
    ({"model_id": "m", "credentials": "sk", "config": {"dimension": 8}}, {"model_id": "m", "config": {"dimension": 8}}),
    ({"model_id": "m", "config": {"api_key": "sk", "nested": [{"Password": "p", "keep": 1}], "max_tokens": 5}},
     {"model_id": "m", "config": {"nested": [{"keep": 1}], "max_tokens": 5}}),
    ({"model_id": "m"}, {"model_id": "m"}),
])
def test_redaction_removes_credentials_at_every_depth(given, expected) -> None:
    import copy

    before = copy.deepcopy(given)
    out = redact_em_invoker_kwargs(given)
    assert out == expected and out is not given and given == before


class Bare:
    def __init__(self, index_name: str, url: str = "x") -> None:
        self.index_name = index_name

    def with_vector(self, em_invoker) -> None:
        self.em_invoker = em_invoker

    def with_fulltext(self, index_name: str) -> None:
        self.fulltext_index = index_name


class Loose(Bare):
    def with_vector(self, em_invoker, **kwargs) -> None:
        self.em_invoker = em_invoker


class NoVector:
    def __init__(self, index_name: str) -> None:
        pass


def test_create_datastore_instance(records) -> None:
    config = {"index_name": "i", "em_invoker": "caller's"}
    store = create_datastore_instance("invoker", config, Bare)
    assert (store.index_name, store.em_invoker, store.fulltext_index) == ("i", "invoker", "i")
    assert config == {"index_name": "i", "em_invoker": "caller's"}
    with pytest.raises(ValueError) as info:
        create_datastore_instance("invoker", {"index_name": "i", "colour": 1}, Bare)
    assert str(info.value).startswith("Invalid parameters for Bare or with_vector(): {'colour'}. Valid parameters "
                                      "for datastore class: ")
    loose = create_datastore_instance("invoker", {"index_name": "i", "colour": 1}, Loose)
    assert loose.em_invoker == "invoker"
    assert "Data store class Loose or with_vector() method accepts **kwargs" in messages(records, logging.DEBUG)
    with pytest.raises(ValueError, match="NoVector must have a 'with_vector' method"):
        create_datastore_instance("invoker", {"index_name": "i"}, NoVector)
    with pytest.raises(ValueError, match=r"Missing required parameters: \{'index_name'\}"):
        create_datastore_instance("invoker", {"url": "u"}, Bare)
    assert vector_db_utils._analyze_signature(Loose.with_vector) == (True, {"em_invoker", "kwargs"})


_FORKED = ("cannot be used in this process: Chroma ran in the parent process when this process was forked, and "
           "Chroma cannot work in a forked child (its first write would wait for ever). Start the worker "
           "processes with the 'spawn' or 'forkserver' method, or use Chroma in the workers only.")


@pytest.mark.parametrize("first", ["folder", "memory", "nothing"])
def test_forked_workers_are_refused_once_chroma_ran_and_spawned_ones_index(first) -> None:
    import json
    import subprocess
    import sys
    from pathlib import Path

    child = Path(__file__).with_name("chroma_fork_child.py")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    run = subprocess.run([sys.executable, str(child), first], capture_output=True, text=True, env=env, timeout=240)
    assert run.returncode == 0, run.stderr
    got = json.loads(run.stdout.splitlines()[-1])
    written = json.dumps({"success": True, "error_message": "", "total": 3})
    assert got["spawn:other"] == got["forkserver:other"] == written
    forks = {k: v for k, v in got.items() if k.startswith("fork:")}
    if first == "nothing":
        assert forks == dict.fromkeys(forks, written)
        return
    assert "hung" not in forks.values()
    assert forks["fork:memory"] == f"DataStoreError: The in-memory Chroma store {_FORKED}"
    assert forks["fork:other"].startswith("DataStoreError: Chroma folder '") and forks["fork:other"].endswith(
        f"' {_FORKED}")
    parent_folder = ("' was open in the parent process when this process was forked, and Chroma cannot use it in "
                     "the child. Start the worker processes with the 'spawn' or 'forkserver' method, or open the "
                     "folder in the workers only.")
    assert forks["fork:parent"].startswith("DataStoreError: Chroma folder '")
    assert forks["fork:parent"].endswith(parent_folder if first == "folder" else f"' {_FORKED}")
