"""Chunk indexers on real stores: python bench/bench_indexers.py [chunks].

For Chroma (embedded, in a temporary folder) and a single-node OpenSearch
server (tests/servers/opensearch-node, started here on 127.0.0.1):

1. `FulltextDBIndexer.index_chunks` of N chunks (batches of 100);
2. `VectorDBIndexer.index_file_chunks` of N chunks of one file with the
   deterministic local embedder (64 dimensions);
3. the bare store on the same work: the capability's own write
   (`create`, or `create_from_vector` with the same vectors) in the same
   batches of prebuilt chunks, run through `syncify` like the indexers.

Inside each indexer run the store calls and the embedding calls are timed, so
the library's own share (the rest: option checks, element validation and
conversion, batching, stamping, result building) shows as a ratio to the
store's time. Each configuration writes into a fresh index or collection.
"""

from __future__ import annotations

import asyncio
import sys
import tempfile
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from servers.opensearch_node import OpenSearchNode  # noqa: E402
from vorn_core.concurrency import syncify  # noqa: E402
from vorn_inference import build_em_invoker  # noqa: E402

from vorn_tavrine.indexer.fulltext import FulltextDBIndexer  # noqa: E402
from vorn_tavrine.indexer.vector import VectorDBIndexer  # noqa: E402
from vorn_tavrine.model.element import Element  # noqa: E402

EM = {"model_id": "local/bench"}
BATCH = 100


def elements(count: int, file_id: str) -> list[dict]:
    out = []
    for i in range(1, count + 1):
        out.append({"text": f"Paragraph {i} of the benchmark file, with some words to embed and index.",
                    "structure": "paragraph",
                    "metadata": {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
                                 "file_id": file_id, "chunk_id": f"{file_id}-{i}", "order": float(i),
                                 "previous_chunk": f"{file_id}-{i - 1}" if i > 1 else None,
                                 "next_chunk": f"{file_id}-{i + 1}" if i < count else None,
                                 "page_number": 1 + i // 40}})
    return out


class Timed:
    """Wraps an async method of an object and adds up the time spent in it."""

    def __init__(self, owner, name: str) -> None:
        self.seconds = 0.0
        self.calls = 0
        real = getattr(owner, name)

        async def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return await real(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - start
                self.calls += 1

        setattr(owner, name, timed)


def configs(name: str, os_url: str, folder: Path) -> dict:
    unique = f"bench-{uuid.uuid4().hex[:10]}"
    if name == "chroma":
        return {"collection_name": unique, "persist_directory": str(folder / unique)}
    return {"index_name": unique, "url": os_url, "timeout": 120}


def run_fulltext(engine: str, config: dict, count: int) -> tuple[float, float]:
    ix = FulltextDBIndexer()
    store = ix._get_or_create_datastore_instance(engine, config)
    timed = Timed(store.fulltext, "create")
    data = elements(count, "ft")
    start = time.perf_counter()
    result = ix.index_chunks(data, db_engine=engine, db_config=config)
    total = time.perf_counter() - start
    assert result["success"] and result["total"] == count, result
    return total, timed.seconds


def run_vector(engine: str, config: dict, count: int) -> tuple[float, float, float]:
    ix = VectorDBIndexer()
    store = ix._get_or_create_datastore_instance(EM, engine, config)
    timed = Timed(store.vector, "create_from_vector")
    embed = Timed(store.vector.em_invoker, "invoke")
    data = elements(count, "vec")
    start = time.perf_counter()
    result = ix.index_file_chunks(data, "vec", em_invoker_kwargs=EM, db_engine=engine, db_config=config)
    total = time.perf_counter() - start
    assert result["success"] and result["total"] == count, result
    return total, timed.seconds, embed.seconds


def run_bare(engine: str, config: dict, count: int, vectors: bool) -> float:
    ix = VectorDBIndexer()
    store = ix._get_or_create_datastore_instance(EM, engine, config)
    chunks = Element.to_list_chunk(Element.from_list_dict(elements(count, "bare")))
    if vectors:
        invoker = build_em_invoker(**EM)
        payload = list(zip(chunks, asyncio.run(invoker.invoke([c.content for c in chunks]))))
        write, items = syncify(store.vector.create_from_vector), payload
    else:
        write, items = syncify(store.fulltext.create), chunks
    start = time.perf_counter()
    for i in range(0, len(items), BATCH):
        write(items[i:i + BATCH])
    return time.perf_counter() - start


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    folder = Path(tempfile.mkdtemp(prefix="vt-bench-"))
    node = OpenSearchNode(folder / "opensearch").launch().wait_ready()
    try:
        print(f"{count} chunks, batches of {BATCH}")
        print(f"{'store':<11}{'operation':<34}{'chunks/s':>10}{'total s':>9}{'store s':>9}{'embed s':>9}"
              f"{'own s':>8}{'own/store':>10}")
        for engine in ("chroma", "opensearch"):
            bare_ft = run_bare(engine, configs(engine, node.url, folder), count, vectors=False)
            total, store_s = run_fulltext(engine, configs(engine, node.url, folder), count)
            own = total - store_s
            print(f"{engine:<11}{'FulltextDBIndexer.index_chunks':<34}{count / total:>10.0f}{total:>9.2f}"
                  f"{store_s:>9.2f}{0:>9.2f}{own:>8.2f}{own / store_s:>10.3f}")
            print(f"{engine:<11}{'  bare create, same batches':<34}{count / bare_ft:>10.0f}{bare_ft:>9.2f}")
            bare_vec = run_bare(engine, configs(engine, node.url, folder), count, vectors=True)
            total, store_s, embed_s = run_vector(engine, configs(engine, node.url, folder), count)
            own = total - store_s - embed_s
            print(f"{engine:<11}{'VectorDBIndexer.index_file_chunks':<34}{count / total:>10.0f}{total:>9.2f}"
                  f"{store_s:>9.2f}{embed_s:>9.2f}{own:>8.2f}{own / store_s:>10.3f}")
            print(f"{engine:<11}{'  bare create_from_vector':<34}{count / bare_vec:>10.0f}{bare_vec:>9.2f}")
    finally:
        node.stop()


if __name__ == "__main__":
    main()
