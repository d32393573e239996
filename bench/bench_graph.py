"""The regulation graph road on a real Neo4j server: python bench/bench_graph.py [chunks].

A real regulation of the shared corpus goes through the PDF loader, parser,
regulation tagger and chunker once; its chunks are copied into as many
documents (each its own regulation id and file) as make up N chunks. Then, on
a Neo4j Community server started here (tests/servers/neo4j_node.py):

1. `IDRegulationGraphDataGenerator.generate` per document (the fragments);
2. the records stamped as the graph indexer stamps them (namespaced ids,
   `index_name`, the Chunk payload), outside the measured library time;
3. `Neo4jChunkSubgraphWriter.upsert_subgraph` per document, with the
   capability's `query` timed, so the writer's own share (grouping, rows,
   statements) shows beside the store's time;
4. `Neo4jChunkSubgraphDeleter.delete_file_subgraph` per document.

Nodes and edges per second, and the library's time (generation plus the
writer's own share) as a ratio to the store's.
"""

from __future__ import annotations

import copy
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from indexer.graph.regulation.graph_helpers import stamp  # noqa: E402
from regulation_texts import CORPUS  # noqa: E402
from servers.neo4j_node import Neo4jNode  # noqa: E402
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability  # noqa: E402

from vorn_tavrine.chunker.id_regulation import IDRegulationChunker  # noqa: E402
from vorn_tavrine.data_generator.regulation import IDRegulationGraphDataGenerator  # noqa: E402
from vorn_tavrine.indexer.graph.regulation.chunk_deletion import get_chunk_deleter  # noqa: E402
from vorn_tavrine.indexer.graph.regulation.chunk_write import get_chunk_writer  # noqa: E402

NAME = "PP-43-2006-perizinan-reaktor-nuklir.pdf"
INDEX = "bench"


def documents(total: int) -> list[list[dict]]:
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    tagged = RODevizizozaVizezo().parse(PDFParser().parse(PyMuPDFLoader().load(str(CORPUS / NAME))))
    base = IDRegulationChunker().chunk(tagged, file_id=NAME)
    docs, made, k = [], 0, 0
    while made < total:
        doc = copy.deepcopy(base[: total - made])
        for chunk in doc:
            meta = chunk["metadata"]
            meta["regulation_id"] = f"{meta['regulation_id']}-{k}"
            meta["file_id"] = f"file-{k}"
            meta["chunk_id"] = f"{meta['chunk_id']}-{k}"
        docs.append(doc)
        made += len(doc)
        k += 1
    return docs


class TimedQuery:
    def __init__(self, capability: Neo4jGraphCapability) -> None:
        self.seconds = 0.0
        inner = capability.query

        async def query(statement, parameters=None):
            start = time.perf_counter()
            try:
                return await inner(statement, parameters)
            finally:
                self.seconds += time.perf_counter() - start

        capability.query = query


def main() -> None:
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    docs = documents(total)
    print(f"{sum(map(len, docs))} chunks in {len(docs)} documents of {NAME}")
    with tempfile.TemporaryDirectory() as home:
        node = Neo4jNode(Path(home)).launch().wait_ready()
        try:
            capability = Neo4jGraphCapability(node.url)
            writer, deleter = get_chunk_writer(capability), get_chunk_deleter(capability)
            timer = TimedQuery(capability)

            start = time.perf_counter()
            generated = [IDRegulationGraphDataGenerator().generate(doc) for doc in docs]
            generate_s = time.perf_counter() - start
            stamped = [stamp(doc, INDEX) for doc in generated]

            timer.seconds = 0.0
            start = time.perf_counter()
            nodes = edges = 0
            for doc_nodes, doc_edges in stamped:
                n, e = writer.upsert_subgraph(doc_nodes, doc_edges)
                nodes, edges = nodes + n, edges + e
            write_s, store_write_s = time.perf_counter() - start, timer.seconds

            timer.seconds = 0.0
            start = time.perf_counter()
            deleted = [0, 0, 0]
            for k in range(len(docs)):
                for i, v in enumerate(deleter.delete_file_subgraph(f"file-{k}", INDEX)):
                    deleted[i] += v
            delete_s, store_delete_s = time.perf_counter() - start, timer.seconds
            capability._driver.close()
        finally:
            node.stop()

    own = generate_s + (write_s - store_write_s)
    print(f"generate: {generate_s:.2f} s ({total / generate_s:,.0f} chunks/s)")
    print(f"write: {write_s:.2f} s, {nodes:,} nodes and {edges:,} edges "
          f"({nodes / write_s:,.0f} nodes/s, {edges / write_s:,.0f} edges/s); store {store_write_s:.2f} s, "
          f"writer's own {write_s - store_write_s:.2f} s")
    print(f"library (generation + writer's own) / store: {own / store_write_s:.3f}")
    print(f"file delete: {delete_s:.2f} s for {len(docs)} files, deleted nodes/edges/chunks {deleted}; "
          f"the deleter's own share {(delete_s - store_delete_s) / store_delete_s:.4f} of the store's")


if __name__ == "__main__":
    main()
