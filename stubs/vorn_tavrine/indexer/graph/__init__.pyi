"""
Package containing Graph Indexer modules.

GraphIndexer: the regulation graph indexer.
LightRAGGraphRAGIndexer: the LightRAG graph RAG indexer.
LlamaIndexGraphRAGIndexer: the LlamaIndex property-graph indexer.
"""

from vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer import (
    LightRAGGraphRAGIndexer as LightRAGGraphRAGIndexer
)
from vorn_tavrine.indexer.graph.llama_index_graph_rag_indexer import (
    LlamaIndexGraphRAGIndexer as LlamaIndexGraphRAGIndexer
)
from vorn_tavrine.indexer.graph.regulation.graph_indexer import (
    GraphIndexer as GraphIndexer
)


__all__: list = ['GraphIndexer', 'LightRAGGraphRAGIndexer', 'LlamaIndexGraphRAGIndexer']
