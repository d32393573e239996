"""The chunk-store stand-ins: filters, query options and the Chroma translation."""

from __future__ import annotations

import asyncio
import uuid

import pytest
from vorn_core.schema import Chunk
from vorn_datastore.core import CHUNK_KEYS, QueryOptions
from vorn_datastore.core.filters import and_, eq
from vorn_datastore.core.errors import DataStoreError
from vorn_datastore.data_store import ChromaDataStore, ElasticsearchDataStore, OpenSearchDataStore
from vorn_datastore.data_store.search_engine import to_query


def test_filters_and_options_check_their_arguments() -> None:
    with pytest.raises(ValueError):
        eq("", 1)
    with pytest.raises(TypeError):
        and_(eq("a", 1), {"a": 1})
    with pytest.raises(ValueError):
        QueryOptions(limit=-1)
    assert to_query(and_(eq("metadata.file_id", "f"), eq("id", "c"))) == {
        "bool": {"filter": [{"term": {"metadata.file_id": "f"}}, {"term": {"id": "c"}}]}}
    with pytest.raises(ValueError):
        to_query(eq("metadata.parent_chunk", None))
    with pytest.raises(AttributeError):
        CHUNK_KEYS.METADATA = "x"


def test_capabilities_must_be_attached(tmp_path) -> None:
    store = ChromaDataStore(collection_name="coll", persist_directory=str(tmp_path))
    with pytest.raises(RuntimeError, match="with_fulltext"):
        store.fulltext
    with pytest.raises(RuntimeError, match="with_vector"):
        store.vector


def test_chroma_keeps_whole_metadata_and_filters_what_it_cannot_translate(tmp_path) -> None:
    store = ChromaDataStore(collection_name=f"c-{uuid.uuid4().hex[:8]}", persist_directory=str(tmp_path))
    ft = store.with_fulltext().fulltext

    async def body() -> None:
        chunks = [Chunk(id=f"c{i}", content=f"t{i}", metadata={"file_id": "f", "order": float(5 - i),
                                                                "tags": ["a", str(i % 2)], "link": None,
                                                                "nested": {"k": i % 2}})
                  for i in range(5)]
        await ft.create(chunks)
        got = await ft.retrieve(filters=eq("metadata.file_id", "f"), options=QueryOptions(order_by="metadata.order"))
        assert [c.id for c in got] == ["c4", "c3", "c2", "c1", "c0"]
        assert got[0].metadata == chunks[4].metadata  # None, lists and mappings survive
        nested = await ft.retrieve(filters=and_(eq("metadata.file_id", "f"), eq("metadata.nested.k", 1)),
                                   options=QueryOptions(limit=1, offset=1))
        assert [c.id for c in nested] == ["c3"]
        assert await ft.get_size(filters=eq("metadata.nested.k", 0)) == 3
        await ft.update(update_values={CHUNK_KEYS.METADATA: {"nested": {"k": 9}, "new": True}},
                        filters=eq("id", "c0"))
        assert (await ft.retrieve(filters=eq("id", "c0")))[0].metadata["nested"] == {"k": 9}
        assert await ft.delete(filters=eq("metadata.nested.k", 1)) is None
        assert await store.get_size() == 3

    asyncio.run(body())


def test_search_engine_store_creates_its_index_with_keyword_metadata(opensearch_url) -> None:
    name = f"s-{uuid.uuid4().hex[:8]}"
    store = OpenSearchDataStore(index_name=name, url=opensearch_url).with_fulltext()
    mapping = store.client.indices.get_mapping(index=name)[name]["mappings"]
    assert mapping["properties"]["metadata"]["properties"]["order"]["type"] == "double"

    async def body() -> None:
        await store.fulltext.create(Chunk(id="a", content="x", metadata={"file_id": "file-with-dashes-1"}))
        assert await store.fulltext.get_size(filters=eq("metadata.file_id", "file-with-dashes-1")) == 1
        assert await store.fulltext.get_size(filters=eq("metadata.file_id", "file")) == 0

    asyncio.run(body())


NOT_READY = (408, {"cluster_name": "fake", "status": "red", "timed_out": True, "initializing_shards": 1,
                   "unassigned_shards": 0})


@pytest.mark.parametrize("health", [None, NOT_READY], ids=["ready", "not ready"])
def test_an_elasticsearch_store_waits_until_its_new_index_is_ready(elasticsearch_fake, monkeypatch, health) -> None:
    name = f"s-{uuid.uuid4().hex[:8]}"
    asked = []
    answer = elasticsearch_fake.dispatch

    def dispatch(method, target, raw):
        asked.append((method, target))
        if target.startswith("/_cluster/health/") and health is not None:
            return health
        return answer(method, target, raw)

    monkeypatch.setattr(elasticsearch_fake, "dispatch", dispatch)
    store = ElasticsearchDataStore(index_name=name, url=elasticsearch_fake.url, timeout=1.5)
    if health is None:
        store.with_fulltext()
    else:
        with pytest.raises(DataStoreError, match=rf"^{name}: the index is not ready \(cluster health 'red', "
                                                 r"1 shard\(s\) initializing, 0 unassigned\) after 2 s$"):
            store.with_fulltext()
    made = asked.index(("PUT", f"/{name}"))
    ((at, wait),) = [(n, target) for n, (_, target) in enumerate(asked)
                     if target.startswith(f"/_cluster/health/{name}?")]
    assert at > made  # after the index is made, before anything is written
    assert sorted(wait.split("?", 1)[1].split("&")) == ["timeout=2s", "wait_for_no_initializing_shards=true",
                                                         "wait_for_status=yellow"]


def in_forked_child(work, timeout: float = 60.0) -> str:
    """What `work()` gives (or raises, as "Type: text") in a child forked from this process, which
    fails the test when it does not finish within `timeout` seconds."""
    import os
    import select
    import signal

    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            text = str(work())
        except BaseException as exc:  # noqa: BLE001 - reported to the parent
            text = f"{type(exc).__name__}: {exc}"
        os.write(write_end, text.encode())
        os._exit(0)
    os.close(write_end)
    try:
        if not select.select([read_end], [], [], timeout)[0]:
            os.kill(pid, signal.SIGKILL)
            pytest.fail(f"the forked child hung: no answer within {timeout} s")
        with os.fdopen(read_end, "rb", closefd=False) as answer:
            return answer.read().decode()
    finally:
        os.close(read_end)
        os.waitpid(pid, 0)


def count_after_one_write(name: str, folder: str | None) -> int:
    async def body() -> int:
        store = ChromaDataStore(name, persist_directory=folder).with_fulltext()
        await store.fulltext.create(Chunk(id=f"{name}-1", content="x", metadata={}))
        return await store.fulltext.get_size()

    return asyncio.run(body())


@pytest.mark.parametrize("child_opens", ["the in-memory store", "another folder", "the parent's folder"])
def test_a_child_forked_after_its_parent_opened_chroma(tmp_path, child_opens) -> None:
    assert count_after_one_write("parent-memory", None) == 1
    parent_folder = str(tmp_path / "parent")
    assert count_after_one_write("parent-folder", parent_folder) == 1
    folder = {"the in-memory store": None, "another folder": str(tmp_path / "child"),
              "the parent's folder": parent_folder}[child_opens]
    answer = in_forked_child(lambda: count_after_one_write("child-store", folder))
    if folder == parent_folder:
        assert answer == (f"DataStoreError: Chroma folder {parent_folder!r} was open in the parent process when "
                          "this process was forked, and Chroma cannot use it in the child. Start the worker "
                          "processes with the 'spawn' or 'forkserver' method, or open the folder in the workers "
                          "only.")
    else:
        # Chroma's native layer ran in the parent: no store of it works in the child.
        where = "The in-memory Chroma store" if folder is None else f"Chroma folder {folder!r}"
        assert answer == (f"DataStoreError: {where} cannot be used in this process: Chroma ran in the parent "
                          "process when this process was forked, and Chroma cannot work in a forked child (its "
                          "first write would wait for ever). Start the worker processes with the 'spawn' or "
                          "'forkserver' method, or use Chroma in the workers only.")


def test_a_hosts_own_embedded_client_is_refused_in_a_forked_child(tmp_path) -> None:
    import chromadb
    from chromadb.config import Settings

    assert count_after_one_write("parent-memory", None) == 1
    folder = str(tmp_path / "host")

    def open_with_a_hosts_client() -> str:
        client = chromadb.PersistentClient(path=folder, settings=Settings(anonymized_telemetry=False))
        ChromaDataStore("host-store", client=client)
        return "opened"

    assert in_forked_child(open_with_a_hosts_client).startswith(
        f"DataStoreError: Chroma folder {folder!r} cannot be used in this process: Chroma ran in the parent")
