"""The LlamaIndex property-graph indexer against llama-index-core itself:
python bench/bench_llama_index_graph.py [chunks].

N chunk elements (1,000 by default) of a real regulation's chunk texts are
indexed with the mock language and embedding models into a fresh in-memory
property-graph store, once through `LlamaIndexGraphRAGIndexer.index_file_chunks`
and once through llama-index-core's own `PropertyGraphIndex.insert_nodes` of the
same text nodes with the same extractors; best of three, as a ratio.
"""

from __future__ import annotations

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

from llama_index.core import PropertyGraphIndex  # noqa: E402
from llama_index.core.embeddings import MockEmbedding  # noqa: E402
from llama_index.core.llms import MockLLM  # noqa: E402
from llama_index.core.schema import MetadataMode, TextNode  # noqa: E402
from timing import best_of  # noqa: E402
from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexSimpleGraphRAGDataStore  # noqa: E402

from vorn_tavrine.indexer.graph import LlamaIndexGraphRAGIndexer  # noqa: E402


def elements(total: int) -> list[dict]:
    texts = []
    try:
        from bench_graph import documents

        texts = [c["text"] for c in documents(min(total, 400))[0]]
    except Exception:  # the shared corpus is absent: plain sentences
        pass
    texts = texts or [f"Pasal {i} mengatur izin reaktor nuklir." for i in range(50)]
    return [{"text": texts[i % len(texts)], "metadata": {"source": "r.pdf", "source_type": "pdf",
             "loaded_datetime": "2025-01-01T00:00:00", "chunk_id": f"c{i}", "file_id": "f"}} for i in range(total)]


def store() -> LlamaIndexSimpleGraphRAGDataStore:
    return LlamaIndexSimpleGraphRAGDataStore(MockLLM(), MockEmbedding(embed_dim=8))


def main() -> None:
    total = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000
    items = elements(total)

    def ours():
        result = LlamaIndexGraphRAGIndexer(store(), num_workers=1).index_file_chunks(items, "f")
        assert result["success"], result["error_message"]

    def library():
        s = store()
        extractors = LlamaIndexGraphRAGIndexer(s, num_workers=1)._index._kg_extractors
        index = PropertyGraphIndex.from_existing(llm=s.llm, kg_extractors=extractors, embed_model=s.embed_model,
                                                 embed_kg_nodes=True, property_graph_store=s, vector_store=None)
        index.insert_nodes([TextNode(id_=e["metadata"]["chunk_id"], text=e["text"], metadata={},
                                     metadata_mode=MetadataMode.EMBED) for e in items])

    ours_s, _ = best_of(3, ours)
    lib_s, _ = best_of(3, library)
    print(f"{total} chunks: indexer {ours_s:.2f} s ({total / ours_s:,.0f} chunks/s), "
          f"insert_nodes {lib_s:.2f} s ({total / lib_s:,.0f} chunks/s); ratio {ours_s / lib_s:.3f}")


if __name__ == "__main__":
    main()
