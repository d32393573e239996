"""Graph-RAG data stores: the LightRAG, LlamaIndex property-graph and Graphiti stores."""
