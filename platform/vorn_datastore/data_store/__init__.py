"""Data stores: Chroma, Elasticsearch and OpenSearch, each with full-text and vector capabilities.

The client libraries are imported when a store is built, not with this package.
"""

from vorn_core.lazy_exports import lazy_exports

_EXPORTS = {
    "BaseDataStore": "vorn_datastore.data_store.base",
    "BaseFulltextCapability": "vorn_datastore.data_store.base",
    "BaseVectorCapability": "vorn_datastore.data_store.base",
    "ChromaDataStore": "vorn_datastore.data_store.chroma",
    "ChromaFulltextCapability": "vorn_datastore.data_store.chroma",
    "ChromaVectorCapability": "vorn_datastore.data_store.chroma",
    "ElasticsearchDataStore": "vorn_datastore.data_store.elasticsearch",
    "ElasticsearchFulltextCapability": "vorn_datastore.data_store.elasticsearch",
    "ElasticsearchVectorCapability": "vorn_datastore.data_store.elasticsearch",
    "OpenSearchDataStore": "vorn_datastore.data_store.opensearch",
    "OpenSearchFulltextCapability": "vorn_datastore.data_store.opensearch",
    "OpenSearchVectorCapability": "vorn_datastore.data_store.opensearch",
}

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


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
