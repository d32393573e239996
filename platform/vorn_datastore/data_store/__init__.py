"""Data stores: Chroma, Elasticsearch and OpenSearch, each with full-text and vector capabilities.

The client libraries are imported when a store is built, not with this package.
"""

import importlib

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


def __getattr__(name: str):
    # Each name is imported from its module when first read: importing the
    # package imports none of its modules, so a thread never holds the
    # package's import lock while it waits for a module that another thread,
    # importing it directly, holds while it waits for the package.
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
