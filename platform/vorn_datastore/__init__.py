"""Data-store platform package.

The cache layer is in :mod:`vorn_datastore.cache`; the chunk stores (Chroma,
Elasticsearch, OpenSearch) with their full-text and vector capabilities in
:mod:`vorn_datastore.data_store`, their filters and query options in
:mod:`vorn_datastore.core`. Importing the package pulls in no client libraries.
"""

__version__ = "0.1.0"

__all__ = ["__version__"]
