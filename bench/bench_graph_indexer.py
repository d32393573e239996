"""The regulation graph indexer on a real Neo4j server: python bench/bench_graph_indexer.py [chunks].

The chunks of a real regulation (copied into as many documents as make up N
chunks, 10,000 by default, each its own regulation id and file) go through
`IDRegulationGraphDataGenerator` once, outside the measure; then
`GraphIndexer.index_file_chunks` indexes every file on a Neo4j Community
server started here, twice (first-time indexing, then re-indexing, which
deletes each file's earlier subgraph first).

Chunks per second, and the library's own time (validation, payloads,
stamping, the strategies' grouping and rows) as a ratio to the store's time
(the capability's `query`), with the writer's own share beside it.
"""

from __future__ import annotations

import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests"))

from bench_graph import NAME, TimedQuery, documents  # noqa: E402
from servers.neo4j_node import Neo4jNode  # noqa: E402
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability  # noqa: E402

from vorn_tavrine.data_generator.regulation import IDRegulationGraphDataGenerator  # noqa: E402
from vorn_tavrine.indexer.graph import GraphIndexer  # noqa: E402


def main() -> None:
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    generated = [IDRegulationGraphDataGenerator().generate(doc) for doc in documents(total)]
    chunks = sum(map(len, generated))
    print(f"{chunks} chunks in {len(generated)} documents of {NAME}")
    with tempfile.TemporaryDirectory() as home:
        node = Neo4jNode(Path(home)).launch().wait_ready()
        try:
            capability = Neo4jGraphCapability(node.url)
            indexer = GraphIndexer(capability, "bench")
            timer = TimedQuery(capability)
            writer = indexer._get_chunk_writer()
            write_calls = [0.0, 0.0]  # the writer's wall time, and the store's time inside it
            upsert = writer.upsert_subgraph

            def timed_upsert(*args, **kwargs):
                start, store_before = time.perf_counter(), timer.seconds
                try:
                    return upsert(*args, **kwargs)
                finally:
                    write_calls[0] += time.perf_counter() - start
                    write_calls[1] += timer.seconds - store_before

            writer.upsert_subgraph = timed_upsert
            for run in ("first", "again"):
                timer.seconds, write_calls[:] = 0.0, [0.0, 0.0]
                start = time.perf_counter()
                for k, doc in enumerate(generated):
                    result = indexer.index_file_chunks(doc, f"file-{k}")
                    assert result["success"], result["error_message"]
                wall = time.perf_counter() - start
                own = wall - timer.seconds
                print(f"{run}: {wall:.2f} s, {chunks / wall:,.0f} chunks/s; store {timer.seconds:.2f} s; "
                      f"library's own {own:.2f} s ({own / timer.seconds:.3f} of the store's), of which the "
                      f"writer's own {write_calls[0] - write_calls[1]:.2f} s")
            capability._driver.close()
        finally:
            node.stop()


if __name__ == "__main__":
    main()
