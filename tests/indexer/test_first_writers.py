"""Stores' first writers: indexers in processes (or threads) that all start at one moment against a
store nobody has written yet (a Neo4j database without its schema, an OpenSearch index that does
not exist, a Chroma folder that is empty) give what the same calls give one after another."""

from __future__ import annotations

import uuid

import pytest
from indexer_stores import chain
from together import run_here, run_together

from vorn_core.concurrency import syncify
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability

EMBEDDING = {"model_id": "local/hash"}


def graph_chunk(cid: str, fid: str) -> dict:
    """A regulation chunk of the graph indexer: a concept node, its Chunk node and one edge."""
    concept = f"{cid}-concept"
    nodes = [{"id": concept, "type": "Concept", "properties": {"id": concept, "name": concept}},
             {"id": cid, "type": "Chunk", "properties": {"id": cid, "chunk_id": cid, "file_id": fid}}]
    edges = [{"type": "MENTIONS", "source": cid, "target": concept, "source_type": "Chunk",
              "target_type": "Concept"}]
    return {"text": f"text of {cid}", "structure": "paragraph",
            "metadata": {"chunk_id": cid, "file_id": fid, "chunk_index": 0, "nodes": nodes, "edges": edges}}


def graph_file(fid: str, count: int = 5) -> list[dict]:
    return [graph_chunk(f"{fid}-{i}", fid) for i in range(count)]


def cypher(url: str, statement: str, **params) -> list[dict]:
    capability = Neo4jGraphCapability(url)
    try:
        return syncify(capability.query)(statement, params)
    finally:
        syncify(capability.close)()


def drop_schema(url: str) -> None:
    """The database as a new one is: no constraint and no index of its own."""
    for row in cypher(url, "SHOW CONSTRAINTS YIELD name"):
        cypher(url, f"DROP CONSTRAINT `{row['name']}`")
    for row in cypher(url, "SHOW INDEXES YIELD name, type WHERE type <> 'LOOKUP'"):
        cypher(url, f"DROP INDEX `{row['name']}`")


GRAPH_WORKER = """
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability
from vorn_tavrine.indexer.graph.regulation import GraphIndexer
indexer = GraphIndexer(Neo4jGraphCapability(ARG["url"]), ARG["index"])
ready()
done(indexer.index_file_chunks(ARG["elements"], ARG["file_id"]))
"""


def test_graph_indexers_set_up_the_schema_of_an_empty_database_together(neo4j_url):
    drop_schema(neo4j_url)
    index = f"ix-{uuid.uuid4().hex[:8]}"
    files = [f"file-{n}" for n in range(4)]
    args = [{"url": neo4j_url, "index": index, "file_id": f, "elements": graph_file(f)} for f in files]
    try:
        results = run_together(GRAPH_WORKER, args, timeout=120)
        assert results == [{"success": True, "error_message": "", "total": 5, "nodes_written": 10, "edges_written": 5,
                            "edges_skipped": 0}] * 4
        rows = cypher(neo4j_url, "MATCH (c:Chunk {index_name: $i}) RETURN c.file_id AS f, count(c) AS n ORDER BY f",
                      i=index)
        assert rows == [{"f": f, "n": 5} for f in files]
        constraints = cypher(neo4j_url, "SHOW CONSTRAINTS YIELD labelsOrTypes RETURN labelsOrTypes[0] AS label")
        assert {"Chunk", "Concept", "Regulation", "Node"} <= {r["label"] for r in constraints}
    finally:
        cypher(neo4j_url, "MATCH (n {index_name: $i}) DETACH DELETE n", i=index)


class FlakyCapability(Neo4jGraphCapability):
    """The database rolls back the first transactions that create the Chunk constraint with an error of `code`."""

    def __init__(self, url: str, code: str, failures: int) -> None:
        super().__init__(url)
        self.code, self.failures, self.attempts = code, failures, 0

    def _transaction(self, statement, parameters, write, max_results):
        if statement.startswith("CREATE CONSTRAINT") and "`Chunk`" in statement:
            self.attempts += 1
            if self.attempts <= self.failures:
                from neo4j.exceptions import Neo4jError

                raise Neo4jError._hydrate_neo4j(code=self.code, message="refused on purpose")
        return super()._transaction(statement, parameters, write, max_results)


def test_statements_the_driver_marks_retryable_are_retried_with_growing_delays(neo4j_url, monkeypatch):
    import time

    from vorn_tavrine.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer import (
        Neo4jChunkSubgraphWriter,
    )

    delays = []
    monkeypatch.setattr(time, "sleep", delays.append)
    deadlocks = FlakyCapability(neo4j_url, "Neo.TransientError.Transaction.DeadlockDetected", failures=3)
    Neo4jChunkSubgraphWriter(deadlocks)
    assert deadlocks.attempts == 4
    assert len(delays) == 3 and all(0.8 * base <= d <= 1.2 * base for d, base in zip(delays, (1, 2, 4)))
    refused = FlakyCapability(neo4j_url, "Neo.ClientError.Statement.SyntaxError", failures=1)
    with pytest.raises(Exception, match="refused on purpose"):
        Neo4jChunkSubgraphWriter(refused)
    assert refused.attempts == 1 and len(delays) == 3
    syncify(deadlocks.close)()
    syncify(refused.close)()


SEARCH_WORKER = """
if ARG["kind"] == "vector":
    from vorn_tavrine.indexer.vector import VectorDBIndexer as Indexer
    options = {"em_invoker_kwargs": ARG["embedding"]}
else:
    from vorn_tavrine.indexer.fulltext import FulltextDBIndexer as Indexer
    options = {}
indexer = Indexer()
ready()
done(indexer.index_file_chunks(ARG["elements"], ARG["file_id"], db_engine=ARG["engine"], db_config=ARG["config"],
                               **options))
"""


@pytest.mark.parametrize("kind", ["vector", "fulltext"])
def test_search_indexers_write_into_an_index_that_does_not_exist_yet_together(opensearch_url, kind):
    from opensearchpy import OpenSearch

    config = {"index_name": f"t-{uuid.uuid4().hex[:12]}", "url": opensearch_url}
    files = [f"file-{n}" for n in range(8)]
    args = [{"kind": kind, "engine": "opensearch", "config": config, "embedding": EMBEDDING, "file_id": f,
             "elements": chain(f, 3)} for f in files]
    results = run_together(SEARCH_WORKER, args, timeout=120)
    assert results == [{"success": True, "error_message": "", "total": 3}] * 8
    client = OpenSearch(hosts=[opensearch_url])
    try:
        hits = client.search(index=config["index_name"], body={"size": 100, "query": {"match_all": {}}})["hits"]
        assert sorted(h["_id"] for h in hits["hits"]) == sorted(e["metadata"]["chunk_id"] for f in files
                                                                   for e in chain(f, 3))
    finally:
        client.indices.delete(index=config["index_name"])
        client.close()


CHROMA_THREADS = """
import threading
from vorn_tavrine.indexer.vector import VectorDBIndexer
threads, files = ARG["threads"], ARG["files"]
indexers = [VectorDBIndexer() for _ in range(threads)]
barrier = threading.Barrier(threads)
results = [None] * threads
def work(n):
    barrier.wait()  # every thread's first call at the same moment
    results[n] = [indexers[n].index_file_chunks(elements, file_id, em_invoker_kwargs=ARG["embedding"],
                                                db_engine="chroma", db_config=ARG["config"])
                  for file_id, elements in files[n]]
workers = [threading.Thread(target=work, args=(n,)) for n in range(threads)]
ready()
for w in workers:
    w.start()
for w in workers:
    w.join()
done(results)
"""


def test_chroma_indexers_of_sixteen_threads_open_a_new_folder_together(tmp_path):
    from vorn_tavrine.indexer.vector import VectorDBIndexer

    config = {"collection_name": "first-writers", "persist_directory": str(tmp_path / "chroma")}
    files = [[(f"file-{n}-{k}", chain(f"file-{n}-{k}", 2)) for k in range(2)] for n in range(16)]
    (results,) = run_together(CHROMA_THREADS, [{"threads": 16, "files": files, "config": config,
                                                "embedding": EMBEDDING}], timeout=120)
    assert results == [[{"success": True, "error_message": "", "total": 2}] * 2] * 16
    reader = VectorDBIndexer()
    for file_id, elements in (pair for per_thread in files for pair in per_thread):
        page = reader.get_file_chunks(file_id, em_invoker_kwargs=EMBEDDING, db_engine="chroma", db_config=config)
        assert [c["metadata"]["chunk_id"] for c in page["chunks"]] == [e["metadata"]["chunk_id"] for e in elements]


def test_a_damaged_chroma_index_is_reported_with_its_folder_and_what_to_do(tmp_path, monkeypatch):
    from chromadb.errors import InternalError

    from vorn_tavrine.indexer.vector import VectorDBIndexer

    folder = str(tmp_path / "chroma")
    options = {"em_invoker_kwargs": EMBEDDING, "db_engine": "chroma",
               "db_config": {"collection_name": "damaged", "persist_directory": folder}}
    indexer = VectorDBIndexer()
    assert indexer.index_file_chunks(chain("f", 2), "f", **options)["success"]
    store = indexer._get_or_create_datastore_instance(EMBEDDING, "chroma", options["db_config"])

    def damaged(*args, **kwargs):  # what Chroma raises on a folder whose writer was killed mid-write
        raise InternalError("Failed to apply logs to the hnsw segment writer")

    monkeypatch.setattr(type(store._store.collection), "upsert", damaged)
    result = indexer.index_file_chunks(chain("f", 2), "f", **options)
    assert not result["success"]
    message = result["error_message"]
    assert message.startswith(f"Chroma folder {folder!r}: the vector index of collection 'damaged' is damaged")
    assert "Failed to apply logs to the hnsw segment writer" in message
    assert "Index the collection's files again into a new folder" in message


ROAD_WORKER = """
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability
from vorn_tavrine.indexer.graph.regulation import GraphIndexer
from vorn_tavrine.indexer.vector import VectorDBIndexer
graph = GraphIndexer(Neo4jGraphCapability(ARG["neo4j"]), ARG["graph_index"])
vector = VectorDBIndexer()
ready()
results = [graph.index_file_chunks(ARG["graph_elements"], ARG["file_id"])]
for engine, config in ARG["stores"]:
    results.append(vector.index_file_chunks(ARG["elements"], ARG["file_id"], em_invoker_kwargs=ARG["embedding"],
                                            db_engine=engine, db_config=config))
done(results)
"""


def road_args(neo4j_url: str, opensearch_url: str, folder, files: list[str]) -> list[dict]:
    """One worker per file: a new graph namespace, a new OpenSearch index and a Chroma folder each."""
    graph_index, index = f"ix-{uuid.uuid4().hex[:8]}", f"t-{uuid.uuid4().hex[:12]}"
    return [{"neo4j": neo4j_url, "graph_index": graph_index, "file_id": f, "embedding": EMBEDDING,
             "graph_elements": graph_file(f, 3), "elements": chain(f, 3),
             "stores": [("opensearch", {"index_name": index, "url": opensearch_url}),
                        ("chroma", {"collection_name": "road", "persist_directory": str(folder / f)})]}
            for f in files]


def stored(args: list[dict]) -> list:
    """What the workers' calls left in the three stores, file by file."""
    from vorn_tavrine.indexer.vector import VectorDBIndexer

    reader = VectorDBIndexer()
    out = []
    for arg in args:
        rows = cypher(arg["neo4j"], "MATCH (c:Chunk {index_name: $i, file_id: $f}) RETURN c.chunk_id AS id ORDER BY id",
                      i=arg["graph_index"], f=arg["file_id"])
        kept = [[r["id"] for r in rows]]
        for engine, config in arg["stores"]:
            page = reader.get_file_chunks(arg["file_id"], em_invoker_kwargs=EMBEDDING, db_engine=engine,
                                          db_config=config)
            kept.append([(c["text"], c["metadata"]["chunk_id"]) for c in page["chunks"]])
        out.append(kept)
    return out


def test_processes_started_together_on_fresh_stores_give_the_serial_results(neo4j_url, opensearch_url, tmp_path):
    files = [f"file-{n}" for n in range(4)]
    drop_schema(neo4j_url)
    together_args = road_args(neo4j_url, opensearch_url, tmp_path / "together", files)
    together = run_together(ROAD_WORKER, together_args, timeout=120)
    drop_schema(neo4j_url)
    serial_args = road_args(neo4j_url, opensearch_url, tmp_path / "serial", files)
    serial = [run_here(ROAD_WORKER, arg) for arg in serial_args]  # one after another, in this process
    assert together == serial
    assert all(r["success"] for results in serial for r in results)
    assert stored(together_args) == stored(serial_args)
