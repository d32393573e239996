"""Data stores: Chroma, Elasticsearch and OpenSearch, each with full-text and vector capabilities.

The client libraries are imported when a store is built, not with this package.
"""

from vorn_datastore.data_store.base import BaseDataStore, BaseFulltextCapability, BaseVectorCapability
from vorn_datastore.data_store.chroma import ChromaDataStore, ChromaFulltextCapability, ChromaVectorCapability
from vorn_datastore.data_store.elasticsearch import (
    ElasticsearchDataStore,
    ElasticsearchFulltextCapability,
    ElasticsearchVectorCapability,
)
from vorn_datastore.data_store.opensearch import (
    OpenSearchDataStore,
    OpenSearchFulltextCapability,
    OpenSearchVectorCapability,
)

__all__ = [
    "BaseDataStore",
    "BaseFulltextCapability",
    "BaseVectorCapability",
    "ChromaDataStore",
    "ChromaFulltextCapability",
    "ChromaVectorCapability",
    "ElasticsearchDataStore",
    "ElasticsearchFulltextCapability",
    "ElasticsearchVectorCapability",
    "OpenSearchDataStore",
    "OpenSearchFulltextCapability",
    "OpenSearchVectorCapability",
]
